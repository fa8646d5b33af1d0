// Reading the stored history: it counts only while it belongs to the current edit, unreadable
// lists come back empty one by one, and an edit text the scan took from a sidecar that prints
// numbers differently still counts as the same edit.
#include <gtest/gtest.h>

#include "edit/history/read_history.h"
#include "edit/model/stored_edit_match.h"
#include "tests/edit/support/edit_library.h"

namespace kestil::edit {
namespace {

using testing::EditLibrary;

Edit fill(double v) {
    Edit e;
    e.fill = v;
    return e;
}

class History : public ::testing::Test {
protected:
    void put(std::int64_t id, const std::string& edit_sql, const std::string& cur_sql, const std::string& past,
             const std::string& future) {
        lib.exec("UPDATE media SET edit = " + edit_sql + " WHERE id = " + std::to_string(id));
        lib.exec("INSERT OR REPLACE INTO edit_history VALUES (" + std::to_string(id) + ", " + cur_sql + ", '" + past +
                 "', '" + future + "')");
    }
    EditHistory read(std::int64_t id) {
        auto h = read_edit_history(lib.paths(), id);
        EXPECT_TRUE(h.ok()) << h.error();
        return h.ok() ? *h : EditHistory{};
    }
    EditLibrary lib;
    std::int64_t a = lib.add("one", "a.jpg");
};

TEST_F(History, CountsOnlyWhileItBelongsToTheCurrentEdit) {
    const std::string lists = R"([{"fill":0.1}])";
    const EditHistory full{{fill(0.1)}, {fill(0.1)}};
    struct Case {
        const char* what;
        std::string edit, cur;
        EditHistory expected;
    } cases[] = {
        {"same text", R"('{"fill":0.2}')", R"('{"fill":0.2}')", full},
        {"both NULL (after a reset)", "NULL", "NULL", full},
        {"another edit", R"('{"fill":0.3}')", R"('{"fill":0.2}')", {}},
        {"edit cleared", "NULL", R"('{"fill":0.2}')", {}},
        {"edit set since a reset", R"('{"fill":0.2}')", "NULL", {}},
        // The scan's sidecar import prints a sidecar's whole numbers as integers and keeps members
        // it does not know; the edit is the same.
        {"same edit printed by the import", R"('{"fill":1,"x":[1]}')", R"('{"fill":1.0}')", full},
        {"unreadable current edit", "'{oops'", R"('{"fill":1.0}')", {}},
    };
    for (const auto& c : cases) {
        put(a, c.edit, c.cur, lists, lists);
        EXPECT_EQ(read(a), c.expected) << c.what;
    }
}

TEST_F(History, AnUnreadableListComesBackEmptyAndTheOtherStill) {
    put(a, "NULL", "NULL", "[{\"fill\":\"x\"}]", R"([{"fill":0.4}])");
    EXPECT_EQ(read(a), (EditHistory{{}, {fill(0.4)}}));
    put(a, "NULL", "NULL", R"([{"fill":0.4}])", "not json");
    EXPECT_EQ(read(a), (EditHistory{{fill(0.4)}, {}}));
}

TEST_F(History, NoRowAndNoMediaGiveTwoEmptyLists) {
    EXPECT_EQ(read(a), EditHistory{});
    EXPECT_EQ(read(a + 50), EditHistory{});
}

TEST_F(History, AColumnOfTheWrongTypeIsAnError) {
    // TEXT affinity turns a number into text; a blob keeps its type.
    lib.exec("INSERT INTO edit_history VALUES (" + std::to_string(a) + ", NULL, X'5B5D', '[]')");
    auto h = read_edit_history(lib.paths(), a);
    ASSERT_FALSE(h.ok());
    EXPECT_NE(h.error().find("invalid column type blob"), std::string::npos) << h.error();
}

TEST(StoredEditMatch, TextsOfTheSameEditMatch) {
    using T = std::optional<std::string>;
    struct Case {
        T a, b;
        bool same;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {std::nullopt, T("{}"), false},
        {T(R"({"fill":1})"), T(R"({"fill":1.0})"), true},
        {T(R"({"fill":0,"crop":null})"), T("{}"), true},
        {T(R"({"focus":{}})"), T(R"({"focus":{"amount":0.5,"kind":"soft","size":0.5,"x":0.5,"y":0.5}})"), true},
        {T(R"({"fill":0.5})"), T(R"({"fill":0.25})"), false},
        {T("broken"), T("broken"), true},  // the same bytes, readable or not
        {T("broken"), T("{}"), false},
        {T(R"({"fill":1,"fill":1})"), T(R"({"fill":1.0})"), false},  // a repeated key is unreadable
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_stored_edit(c.a, c.b), c.same) << c.a.value_or("NULL") << " vs " << c.b.value_or("NULL");
}

}  // namespace
}  // namespace kestil::edit
