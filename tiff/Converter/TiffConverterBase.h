// TiffConverterBase: the base of the converters of a TIFF page's band chain. It holds
// the element before it (not owned), the input header (a copy of that element's
// output header) and the output header (what this converter's bands contain), and
// pulls bands: one input band per output band, converted by Process.
#pragma once

#include <memory>

#include "kernel/AlignedBuffer.h"
#include "kernel/Trace.h"
#include "tiff/Loader/TiffLoader.h"

class TiffConverterBase : public ITiffSource {
public:
    // Every converter's Process (and the band assembly of those with a GetData of
    // their own) writes every byte of its band.
    bool WritesWholeBands() const override { return true; }
    const TiffHeader* GetHeader() const override { return &m_outputHeader; }
    void Restart() override;
    // Allocates the input band (zero-filled, 16-byte aligned), fills it from the
    // source and converts it into band.
    HRESULT GetData(BYTE* band) override;
    // Converts one input band into one output band.
    virtual HRESULT Process(const BYTE* input, BYTE* output) = 0;

    const TiffHeader& InputHeader() const { return m_inputHeader; }

protected:
    TiffConverterBase() = default;

    // Keeps the source and copies its output header into both headers.
    HRESULT SetSource(ITiffSource* source);
    // The converter's timer, created not started; it reports when it is destroyed,
    // when the timers are on.
    void CreateTimer(const char* name);
    // Band geometry of the input header: its width and rows (tile or strip).
    UINT BandWidth() const;
    UINT BandRows() const;
    // The input block of size bytes (at most UINT32_MAX), kept between bands and
    // cleared for each unless the source writes whole bands; null when it cannot be had.
    BYTE* InputBlock(UINT64 size);

    ITiffSource* m_source = nullptr;
    TiffHeader m_inputHeader;
    TiffHeader m_outputHeader;
    std::unique_ptr<KVWICKERNEL_TRACE::PerformanceTimer> m_timer;

private:
    KVWICKERNEL::AlignedBuffer m_input;  // see InputBlock
    // Taken once per chain (scanline pages pull a band per row): the input header's
    // band size, and whether the source writes whole bands.
    UINT64 m_inputBandBytes = 0;
    bool m_sourceWritesWholeBands = false;
};

// Starts the timer for a scope and stops it at the end; a timer that never reports
// is left alone, sparing two clock reads per band.
class TiffTimerScope {
public:
    explicit TiffTimerScope(KVWICKERNEL_TRACE::PerformanceTimer* timer)
        : m_timer(timer != nullptr && timer->Reports() ? timer : nullptr) {
        if (m_timer != nullptr) {
            m_timer->Start();
        }
    }
    ~TiffTimerScope() {
        if (m_timer != nullptr) {
            m_timer->Stop();
        }
    }
    TiffTimerScope(const TiffTimerScope&) = delete;
    TiffTimerScope& operator=(const TiffTimerScope&) = delete;

private:
    KVWICKERNEL_TRACE::PerformanceTimer* m_timer;
};
