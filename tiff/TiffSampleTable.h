// TiffSampleTable: a list of 16-bit values (a colour map channel) whose copies share
// one storage. A 16-bit palette holds 3 x 128 KiB, and the page's record is copied by
// every loader the factory tries and by every converter of the chain; sharing keeps
// those copies free. A change replaces the storage, so no copy sees another's change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class TiffSampleTable {
public:
    TiffSampleTable() = default;
    TiffSampleTable(std::initializer_list<uint16_t> values) { Replace(std::vector<uint16_t>(values)); }
    TiffSampleTable& operator=(std::initializer_list<uint16_t> values) {
        Replace(std::vector<uint16_t>(values));
        return *this;
    }

    size_t size() const { return m_values ? m_values->size() : 0; }
    bool empty() const { return size() == 0; }
    const uint16_t* data() const { return m_values ? m_values->data() : nullptr; }
    uint16_t operator[](size_t i) const { return (*m_values)[i]; }
    const std::vector<uint16_t>& values() const { return m_values ? *m_values : Empty(); }

    void clear() { m_values.reset(); }
    void assign(const uint16_t* begin, const uint16_t* end) { Replace(std::vector<uint16_t>(begin, end)); }
    void assign(size_t count, uint16_t value) { Replace(std::vector<uint16_t>(count, value)); }
    // Stores value at index i (< size()), copying the storage first when it is shared.
    void set(size_t i, uint16_t value) {
        std::vector<uint16_t> values = this->values();
        values.at(i) = value;
        Replace(std::move(values));
    }
    void push_back(uint16_t value) {
        std::vector<uint16_t> values = this->values();
        values.push_back(value);
        Replace(std::move(values));
    }

    friend bool operator==(const TiffSampleTable& a, const TiffSampleTable& b) { return a.values() == b.values(); }

private:
    static const std::vector<uint16_t>& Empty() {
        static const std::vector<uint16_t> empty;
        return empty;
    }
    void Replace(std::vector<uint16_t> values) {
        if (values.empty()) {
            m_values.reset();
        } else {
            m_values = std::make_shared<const std::vector<uint16_t>>(std::move(values));
        }
    }

    std::shared_ptr<const std::vector<uint16_t>> m_values;
};
