/*
 * Keeps one heap-allocated holder per non-empty value and reaches the held type only through
 * virtual calls. Copying clones the holder, moving hands over the pointer and the destructor
 * deletes it, so each holder has one owner. Conversions end in the VariantText and VariantNumber
 * overloads.
 */
#include "host/variant.h"

#include <cstdio>
#include <cstdlib>

namespace RiDiz {

// Null becomes a held empty string, so empty() still answers false.
Variant::Variant(const char* text) : content(new holder<std::string>(text ? text : "")) {}

Variant::Variant(const Variant& other)
    : content(other.content != nullptr ? other.content->clone() : nullptr) {}

Variant::Variant(Variant&& other) noexcept : content(other.content) {
    other.content = nullptr;
}

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        // Cloned before the old holder is deleted: if the allocation throws, this value stays as
        // it was.
        placeholder* copy = other.content != nullptr ? other.content->clone() : nullptr;
        delete content;
        content = copy;
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        delete content;
        content = other.content;
        other.content = nullptr;
    }
    return *this;
}

Variant::~Variant() {
    delete content;
}

const std::type_info& Variant::type() const {
    return content != nullptr ? content->type() : typeid(void);
}

std::string Variant::ToString() const {
    return content != nullptr ? content->ToString() : "";
}

double Variant::ToDouble() const {
    return content != nullptr ? content->ToDouble() : 0.0;
}

std::string VariantText(bool value) {
    return value ? "true" : "false";
}
std::string VariantText(int value) {
    return std::to_string(value);
}
std::string VariantText(double value) {
    char text[32];
    // Keeps six significant digits: 1234567.0 gives "1.23457e+06".
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}
std::string VariantText(const std::string& value) {
    return value;
}
double VariantNumber(bool value) {
    return value ? 1.0 : 0.0;
}
double VariantNumber(int value) {
    return value;
}
double VariantNumber(double value) {
    return value;
}
double VariantNumber(const std::string& value) {
    // "12abc" gives 12.
    return std::strtod(value.c_str(), nullptr);
}

// Each extern template in the header needs its definition here, or code using that holder fails to
// link.
template class Variant::holder<bool>;
template class Variant::holder<int>;
template class Variant::holder<double>;
template class Variant::holder<std::string>;
template class Variant::holder<eVideoStreamType>;
template class Variant::holder<eMediaFileListPlayState>;
template class Variant::holder<eRUROrezuzType>;
template class Variant::holder<eRUROrezuzState>;

}  // namespace RiDiz
