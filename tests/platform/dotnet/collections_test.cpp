/*
 * Tests the list, its enumerator and the read-only wrapper: order after edits, exact exception
 * types and texts, room checks when copying, and what an enumerator does when its list changes or
 * loses its other owner. ExpectArgument holds the shared checks on argument errors, and Walk
 * collects the contents of a list through its interface.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/dotnet/Exception.h"
#include "platform/dotnet/List.h"
#include "platform/dotnet/ReadOnlyCollection.h"

namespace {

using System::Collections::Generic::IList;
using System::Collections::Generic::List;
using System::Collections::ObjectModel::ReadOnlyCollection;

// Runs f and expects an E, or a class derived from it, with exactly this parameter name and
// message. An exception of another type is not caught here and fails the calling test.
template <class E, class F>
void ExpectArgument(F&& f, const std::string& paramName, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception for " << paramName;
    } catch (const E& e) {
        EXPECT_EQ(e.ParamName(), paramName);
        EXPECT_EQ(e.Message(), message);
    }
}

// Takes the interface, so the range-for has to work through IList and not just on a List.
std::vector<int> Walk(const IList<int>& list) {
    std::vector<int> seen;
    for (int v : list) {
        seen.push_back(v);
    }
    return seen;
}

TEST(DotNetCollections, ListEditsKeepOrder) {
    List<int> list;
    list.Add(1);
    list.Add(3);
    list.Insert(1, 2);
    list.Insert(3, 4);  // at the end
    EXPECT_EQ(Walk(list), (std::vector<int>{1, 2, 3, 4}));
    // Remove looks for a value while RemoveAt takes an index. {1, 2, 3, 4} loses the value 3, then
    // the element at index 0, which leaves {2, 4}; Item(1, 9) then replaces the 4.
    EXPECT_TRUE(list.Remove(3));
    EXPECT_FALSE(list.Remove(7));
    list.RemoveAt(0);
    list.Item(1, 9);
    EXPECT_EQ(Walk(list), (std::vector<int>{2, 9}));
    EXPECT_EQ(list.IndexOf(9), 1);
    EXPECT_EQ(list.IndexOf(5), -1);
    EXPECT_FALSE(list.IsReadOnly());
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(Walk(list).empty());
}

TEST(DotNetCollections, ListIndexErrors) {
    List<int> list(std::vector<int>{1, 2});
    const std::string outOfRange = "Index was out of range. Must be non-negative and less than the size of the collection.";
    ExpectArgument<System::ArgumentOutOfRangeException>([&] { list.Item(2); }, "index", outOfRange);
    // Item with one argument reads and with two arguments writes; both refuse a bad index with the
    // same text.
    ExpectArgument<System::ArgumentOutOfRangeException>([&] { list.Item(-1, 0); }, "index", outOfRange);
    ExpectArgument<System::ArgumentOutOfRangeException>([&] { list.RemoveAt(2); }, "index", outOfRange);
    // Insert has its own limit and message: with two elements, index 2 would append, so 3 is the
    // first index that is too large.
    ExpectArgument<System::ArgumentOutOfRangeException>([&] { list.Insert(3, 0); }, "index",
                                                        "Index must be within the bounds of the List.");
}

TEST(DotNetCollections, ListCopyToChecksRoomIn64Bits) {
    List<int> list(std::vector<int>{1, 2});
    std::array<int, 4> array{};
    // Two elements from index 2 fill the array of four exactly; from index 3 they would need a
    // fifth place.
    list.CopyTo(array, 2);
    EXPECT_EQ(array, (std::array<int, 4>{0, 0, 1, 2}));
    EXPECT_THROW(list.CopyTo(array, 3), System::ArgumentException);
    // INT32_MAX + 2 does not fit in 32 bits. A sum that wrapped to a negative number would seem to
    // leave enough room.
    EXPECT_THROW(list.CopyTo(array, INT32_MAX), System::ArgumentException);
    ExpectArgument<System::ArgumentOutOfRangeException>([&] { list.CopyTo(array, -1); }, "arrayIndex",
                                                        "Non-negative number required.");
}

TEST(DotNetCollections, EnumeratorStepsResetsAndRefusesAChangedList) {
    auto list = std::make_shared<List<int>>(std::vector<int>{5, 6});
    auto e = list->GetEnumerator();
    EXPECT_TRUE(e->MoveNext());
    EXPECT_EQ(e->Current(), 5);
    EXPECT_TRUE(e->MoveNext());
    EXPECT_FALSE(e->MoveNext());
    EXPECT_FALSE(e->MoveNext());  // stays past the end
    // Goes back to before the first element, so the loop below sees 5 again although the walk had
    // already ended.
    e->Reset();
    std::vector<int> rest;
    for (int v : *e) {  // a range-for over the enumerator itself
        rest.push_back(v);
    }
    EXPECT_EQ(rest, (std::vector<int>{5, 6}));
    // Any use after this change must be refused. Reset does not make the enumerator usable again;
    // a new one is needed.
    list->Add(7);
    EXPECT_THROW(e->MoveNext(), System::InvalidOperationException);
    EXPECT_THROW(e->Reset(), System::InvalidOperationException);
}

TEST(DotNetCollections, EnumeratorKeepsASharedListAlive) {
    auto list = std::make_shared<List<std::string>>(std::vector<std::string>{"a", "b"});
    auto e = list->GetEnumerator();
    // From here on only the enumerator can keep the list alive. With a plain pointer inside it,
    // the next MoveNext would read freed memory.
    list.reset();
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(e->Current(), "a");
}

TEST(DotNetCollections, ReadOnlyCollectionIsAViewThatRefusesChanges) {
    EXPECT_THROW(ReadOnlyCollection<int>(nullptr), System::ArgumentNullException);
    auto list = std::make_shared<List<std::shared_ptr<int>>>();
    auto a = std::make_shared<int>(1);
    list->Add(a);
    ReadOnlyCollection<std::shared_ptr<int>> view(list);
    EXPECT_TRUE(view.IsReadOnly());
    EXPECT_TRUE(view.Contains(a));
    EXPECT_FALSE(view.Contains(std::make_shared<int>(1)));  // identity, not value
    // Added to the list after the view was made: the view shows it because it refers to the same
    // list and holds no copy.
    list->Add(std::make_shared<int>(2));
    EXPECT_EQ(view.Count(), 2);
    EXPECT_EQ(*view[1], 2);
    int walked = 0;
    for (const auto& p : view) {
        walked += *p;
    }
    EXPECT_EQ(walked, 3);
    // Expects the read-only error with its exact text; other exception types pass through and fail
    // the test.
    const auto expectReadOnly = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const System::NotSupportedException& e) {
            EXPECT_EQ(e.Message(), "Collection is read-only.");
        }
    };
    expectReadOnly([&] { view.Add(a); });
    expectReadOnly([&] { view.Clear(); });
    expectReadOnly([&] { view.Insert(0, a); });
    expectReadOnly([&] { view.Remove(a); });
    expectReadOnly([&] { view.RemoveAt(0); });
    expectReadOnly([&] { view.Item(0, a); });
    // The refused calls must not have touched the list behind the view.
    EXPECT_EQ(list->Count(), 2);
}

}  // namespace
