/*
 * Hands program messages to the installed sink, or to standard output when there is none, and
 * implements a list of lines as one such sink. The sink is a process-wide atomic pointer that is
 * not owned here, so it must outlive its installation.
 */
#include "base/message.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>


namespace veld {
namespace {
std::atomic<MessageSink*> g_sink{nullptr};

void consolePrint(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("!!!\n", stdout);
    std::fflush(stdout);
}
}  // namespace

MessageSink* setMessageSink(MessageSink* sink) { return g_sink.exchange(sink); }
MessageSink* messageSink() { return g_sink.load(); }

void message(std::string_view text) {
    if (MessageSink* s = g_sink.load()) {
        s->message(text);
    } else {
        consolePrint(text);
    }
}

void appendmessage(std::string_view text) {
    if (MessageSink* s = g_sink.load()) {
        s->appendmessage(text);
    } else {
        consolePrint(text);
    }
}

// With heightRows 10.0, visible is 8: 12 lines give a top of 4, while 8 lines keep currentTop.
int listTopAfterChange(int lineCount, double heightRows, int currentTop) {
    const int visible = static_cast<int>(std::trunc(heightRows)) - 2;
    if (lineCount > visible) return lineCount - visible;
    return currentTop;
}

void LineListSink::afterChange() {
    // The top is settled before the callback runs, so a view redrawn from it sees the new
    // position.
    top_ = listTopAfterChange(static_cast<int>(lines_.size()), heightRows_, top_);
    if (changed) changed();
}

void LineListSink::message(std::string_view text) {
    lines_.emplace_back(text);
    afterChange();
}

void LineListSink::appendmessage(std::string_view text) {
    if (lines_.empty()) lines_.emplace_back();
    lines_.back().append(text);
    afterChange();
}

void LineListSink::setLines(std::vector<std::string> lines) {
    lines_ = std::move(lines);
    ++replacements_;
    top_ = 1;
    if (changed) changed();
}

}  // namespace veld
