#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veld {

// Where message() and appendmessage() write. The main window installs its
// message list; without a sink the text goes to standard output with "!!!".
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void message(std::string_view text) = 0;
    virtual void appendmessage(std::string_view text) = 0;
};

// Installs a sink (nullptr: console fallback). Returns the previous one.
MessageSink* setMessageSink(MessageSink* sink);
MessageSink* messageSink();

void message(std::string_view text);
void appendmessage(std::string_view text);

// Scroll rule of the message list: the first visible line (1-based) after a
// change, given the line count, the list height in character rows and the
// current top line.
int listTopAfterChange(int lineCount, double heightRows, int currentTop);

// The message list: lines with the scroll rule. The main window shows it;
// tests and the console programs collect messages in it. Appending to an
// empty list starts a line.
class LineListSink : public MessageSink {
public:
    explicit LineListSink(double heightRows = 10.0) : heightRows_(heightRows) {}
    void message(std::string_view text) override;
    void appendmessage(std::string_view text) override;
    const std::vector<std::string>& lines() const { return lines_; }
    // Replaces every line and scrolls to the top.
    void setLines(std::vector<std::string> lines);
    // How often the lines were replaced: a view that shows them draws them
    // anew when this changed, whatever the number of lines.
    unsigned replacements() const { return replacements_; }
    int top() const { return top_; }
    void setHeightRows(double h) { heightRows_ = h; }
    // Called after every change (the window shows it at once).
    std::function<void()> changed;

private:
    void afterChange();

    std::vector<std::string> lines_;
    double heightRows_;
    int top_ = 1;
    unsigned replacements_ = 0;
};

// Restores the previous sink when it goes out of scope.
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(MessageSink* sink) : previous_(setMessageSink(sink)) {}
    ~ScopedMessageSink() { setMessageSink(previous_); }
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    MessageSink* previous_;
};

}  // namespace veld
