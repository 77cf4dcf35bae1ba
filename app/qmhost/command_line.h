// The text forms qmhost reads and writes: command lines split into words,
// and notifications printed as one line each.
#pragma once

#include <string>
#include <vector>

#include "app/qmhost/command_registry.h"
#include "host/variant.h"

namespace qmapp {

// Splits `line` into words at blanks (spaces, tabs). A double-quoted part may
// hold blanks; inside it \" and \\ stand for " and \. A line that is empty,
// blank or starts with '#' gives no words. False with `error` set for an
// unterminated quote. A trailing carriage return is ignored.
bool SplitCommandLine(const std::string& line, Args& words, std::string& error);

// `text` as one word of an event line: as it is when it holds no blank,
// quote, backslash or control character and is not empty; otherwise
// double-quoted with \" \\ \n \r \t \xHH escapes, so every event stays on one
// line and a word with blanks reads as one.
std::string QuoteWord(const std::string& text);

// A file name or path as a command prints it, so one entry is one line: as
// it is, blanks included, unless it holds a control character (a newline, a
// tab, ...) or starts with a double quote; then in QuoteWord's quoted form.
std::string PrintableName(const std::string& text);

// "event <channel> <code>" followed by each argument's text form (strings
// through QuoteWord), separated by single spaces; no newline.
std::string FormatNotification(const std::string& channel, int code,
                               const std::vector<RiDiz::Variant>& args);

// `words` as they may be shown again (echoed, logged, kept in a failure
// list, sent to the panel): the secrets of a command masked. The stream
// key, in "stream key KEY" and as the last part of "stream start URL", is
// the one secret a command carries.
Args MaskCommandWords(const Args& words);
// The same for a line that is shown as typed (one that could not be split):
// everything after "stream <operation>" is masked.
std::string MaskCommandLine(const std::string& line);

}  // namespace qmapp
