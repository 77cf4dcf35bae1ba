// Small pieces every part of the panel's server uses: answers in plain text,
// the headers every answer carries, and the readers of request values.
#pragma once

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qmapp {

// A value that survives the JSON writer: product strings (file paths) need
// not be UTF-8, and the page gets U+FFFD for what is not.
std::string Dump(const nlohmann::json& value);

std::string Lower(std::string text);

// A whole decimal number in [min, max], nothing before or after it.
bool ParseWholeInt(const std::string& text, long min, long max, int& out);

// The Content-Type of a file by its name's ending; application/octet-stream
// for any other.
const char* ContentTypeOf(const std::string& path);

// The query's value of `name`, or null.
const char* QueryValue(GHashTable* query, const char* name);

void SetText(SoupServerMessage* msg, guint status, const std::string& text);

// No answer is kept by a cache, read as another type than it says, or
// named as a referrer.
void NoStore(SoupServerMessage* msg);

// Ends a request's connection at once (both directions); null: nothing.
void ShutSocket(GSocket* socket);

}  // namespace qmapp
