#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kernel/text/StringUtils.h"

// Word lists, attribute lists and option words at the front of command
// lines. No state: any thread.

// Word lists: bare words (C escapes) or quoted words. starts receives the
// offset of every word.
StringVector& Tokenize(const std::string& text, StringVector& out, IndexVector* starts = nullptr,
                       int (*isSeparator)(int) = IsBlank);
const char* FormatList(const StringVector& words, std::string& out);

// Attribute lists: name, or name=value with the value bare, "double" or
// 'single' quoted. out is added to; the last occurrence of a name wins.
StringMap& ParseAttributes(const std::string& text, StringMap& out,
                           IndexVector* starts = nullptr);
const char* FormatAttributes(const StringMap& attributes, std::string& out);
// The items of an attribute list as ParseAttributes reads them, in order and
// without the map: visit gets each item whose name is wanted, with its value;
// the values of the others are skipped unread.
void VisitAttributes(const std::string& text, const std::function<bool(std::string_view)>& wanted,
                     const std::function<void(std::string_view, const std::string&)>& visit);

// The first entry of the null-closed table that begins with name; name
// itself when none does.
const char* ExpandOptionName(const char* const* longNames, const char* name);

// Options at the front of a command line, until a word of two dashes; the
// result is the rest of the text (the command's arguments).
const char* ParseOptions(const char* const* longNames, const std::string& text,
                         StringMap& options, IndexVector* starts = nullptr);
// Options and plain words mixed, until a word of two dashes.
void ParseOptions(const char* const* longNames, const std::string& text, StringMap& options,
                  StringVector& words, IndexVector* starts = nullptr);
