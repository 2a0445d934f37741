#pragma once

// The server's log as a terminal shows it: the log window's lines until the
// log file the configuration names begins, then the file's lines, each line
// once and in order. The lines logged before the configuration is read
// reach only the window; the window empties itself past its limit, the
// file never loses a line. Plain logic over texts.

#include <cstddef>
#include <string>
#include <vector>

// Bytes that come in pieces, as lines without their ends (CR LF, CR or
// LF): the lines before the last line feed so far.
class CLines {
public:
    std::vector<std::string> Take(const std::string& bytes);
    // What came after the last line feed, taken as it stands.
    std::string Rest();

private:
    std::string unfinished_;
};

class CLogFollow {
public:
    // The log control's whole text now: the lines it gained since the last
    // call (all of them when it was emptied meanwhile). Nothing once the
    // file is followed, and nothing for an empty text.
    std::vector<std::string> TakeWindow(const std::string& text);
    // Bytes the file gained: its lines completed by them, less those the
    // window showed already. Read the window after the file and take it
    // first: then it holds every line before the file's first.
    std::vector<std::string> TakeFile(const std::string& bytes);
    bool FollowsFile() const { return followsFile_; }

    // A line from its time on ("HH:mm:ss "), which both copies of a line
    // share; the date and time are read for each copy on its own.
    static std::string Key(const std::string& line);

private:
    // How many of the window's last lines the file's first lines repeat.
    std::size_t Repeated(const std::vector<std::string>& fileLines) const;

    std::string windowText_;
    std::vector<std::string> windowLines_;  // shown from the window
    CLines fileLines_;
    bool followsFile_ = false;
    std::size_t toSkip_ = 0;
};
