/*
 * Checks where a list of message lines scrolls as it grows, what an append does to its last line,
 * and where messages go when no list takes them. Some tests call the list directly, others go
 * through message() and appendmessage(), which reach it while a ScopedMessageSink is in scope. The
 * last test pins start values of the option records, where an unset value differs from an empty
 * one.
 */
#include <gtest/gtest.h>

#include "base/message.hpp"
#include "base/options.hpp"

namespace veld {
namespace {

TEST(MessageList, ScrollRuleFollowsTheNewestLine) {
    struct Case {
        int lines;
        double height;
        int top;
        int expected;
    };
    // Once the lines no longer fit, the expected top is the line count less the visible lines: 21
    // - 8 = 13, and with none visible 5 - 0 = 5.
    const Case cases[] = {
        {9, 10.9, 1, 1},   // 8 visible: 9 lines scroll to 1
        {21, 10.9, 1, 13}, // 20 + 1 lines
        {8, 10.9, 3, 3},   // fits: top untouched
        {5, 2.5, 1, 5},    // 0 visible: newest line on top
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listTopAfterChange(c.lines, c.height, c.top), c.expected) << c.lines << " " << c.height;
    }
}

TEST(MessageList, AppendExtendsTheLastLine) {
    LineListSink list(10.9);
    ScopedMessageSink scope(&list);
    // Eight lines just fill the list, so the ninth is the first to scroll it, to 9 - 8 = 1.
    for (int k = 0; k < 8; ++k) message("line");
    message("Sensitivity Integration...");
    const int top = list.top();
    appendmessage("ready(1.25)");
    ASSERT_EQ(list.lines().size(), 9u);
    EXPECT_EQ(list.lines().back(), "Sensitivity Integration...ready(1.25)");
    EXPECT_EQ(list.top(), top);
    EXPECT_EQ(top, 1);
}

// The window's list has always held its title lines; an append on an empty
// list starts a line instead of throwing.
TEST(MessageList, AppendOnEmptyListStartsALineInsteadOfThrowing) {
    LineListSink list;
    ScopedMessageSink scope(&list);
    appendmessage("x");
    appendmessage("y");
    EXPECT_EQ(list.lines(), std::vector<std::string>{"xy"});
}

TEST(MessageList, SetLinesScrollsToTopAndEveryChangeIsReported) {
    LineListSink list(4.9);  // two visible lines
    int changes = 0;
    list.changed = [&] { ++changes; };
    for (const char* l : {"a", "b", "c", "d"}) list.message(l);
    EXPECT_EQ(list.top(), 2);
    list.appendmessage("!");
    // Four messages and one append; setLines below adds one report for its two lines together.
    EXPECT_EQ(changes, 5);
    list.setLines({"title", "-----"});
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(list.lines(), (std::vector<std::string>{"title", "-----"}));
    EXPECT_EQ(list.top(), 1);
}

TEST(MessageList, WithoutSinkPrintsToConsoleWithMarks) {
    ScopedMessageSink scope(nullptr);
    testing::internal::CaptureStdout();
    message("hello");
    appendmessage(" world");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello!!!\n world!!!\n");
}

TEST(OptionRecords, StartValues) {
    const auto inv = InvOptions::startValues();
    EXPECT_EQ(inv.lam.value(), 30);
    EXPECT_EQ(inv.auto_.value(), 2);
    EXPECT_FALSE(inv.ubound.has_value());
    EXPECT_EQ(ForOptions::startValues().prolong.value(), 4);
    const auto mal = MalOptions::startValues();
    EXPECT_EQ(mal.clog.value(), 1);
    EXPECT_FALSE(mal.cmin.has_value());
    // An ASSERT, since the next line reads through the optional and needs a value there.
    ASSERT_TRUE(mal.cont.has_value());
    EXPECT_TRUE(mal.cont->empty());
}

}  // namespace
}  // namespace veld
