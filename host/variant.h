// RiDiz::Variant: a copyable value of any carried type, one heap placeholder
// per value. The holders of the carried types are instantiated inside
// libqmhost.so only (extern template below), so a Variant that a module posts
// keeps working after the module is unloaded.
#pragma once

#include <string>
#include <type_traits>
#include <typeinfo>

#include "host/data_manager.h"
#include "host/variant_types.h"

#pragma GCC visibility push(default)

namespace RiDiz {

// Text and number forms of the carried types.
std::string VariantText(bool value);
std::string VariantText(int value);
std::string VariantText(double value);
std::string VariantText(const std::string& value);
double VariantNumber(bool value);
double VariantNumber(int value);
double VariantNumber(double value);
double VariantNumber(const std::string& value);  // its leading number, else 0
// Enumerations travel as their numbers.
template <typename E>
std::string VariantText(E value) requires std::is_enum_v<E> {
    return VariantText(static_cast<int>(value));
}
template <typename E>
double VariantNumber(E value) requires std::is_enum_v<E> {
    return static_cast<int>(value);
}

// The types a Variant carries. Their holders are instantiated in libqmhost.so
// (below); a holder of any other type would be made inside the module that
// posts it, and a notification still queued when the host unloads that module
// would then point at code that is gone.
template <typename T>
concept VariantCarried = std::is_same_v<T, bool> || std::is_same_v<T, int> ||
    std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, eVideoStreamType> || std::is_same_v<T, eMediaFileListPlayState> ||
    std::is_same_v<T, eRUROrezuzType> || std::is_same_v<T, eRUROrezuzState>;

class Variant {
  public:
    class placeholder {
      public:
        virtual ~placeholder() = default;
        virtual const std::type_info& type() const = 0;
        virtual placeholder* clone() const = 0;
        virtual std::string ToString() const = 0;
        virtual double ToDouble() const = 0;
        virtual const void* Address() const = 0;
    };

    template <typename T>
    class holder : public placeholder {
      public:
        explicit holder(const T& value) : held(value) {}
        const std::type_info& type() const override { return typeid(T); }
        placeholder* clone() const override { return new holder(held); }
        std::string ToString() const override { return VariantText(held); }
        double ToDouble() const override { return VariantNumber(held); }
        const void* Address() const override { return &held; }
        T held;
    };

    Variant() = default;
    template <typename T>
    requires VariantCarried<T> Variant(const T& value) : content(new holder<T>(value)) {}
    Variant(const char* text);
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    bool empty() const { return content == nullptr; }
    // typeid(void) when empty.
    const std::type_info& type() const;
    // Text and number forms; "" and 0 when empty.
    std::string ToString() const;
    double ToDouble() const;
    // The held value when it is a T, else null.
    template <typename T>
    const T* Get() const {
        return content != nullptr && content->type() == typeid(T)
                   ? static_cast<const T*>(content->Address())
                   : nullptr;
    }

  private:
    placeholder* content = nullptr;
};

extern template class Variant::holder<bool>;
extern template class Variant::holder<int>;
extern template class Variant::holder<double>;
extern template class Variant::holder<std::string>;
extern template class Variant::holder<eVideoStreamType>;
extern template class Variant::holder<eMediaFileListPlayState>;
extern template class Variant::holder<eRUROrezuzType>;
extern template class Variant::holder<eRUROrezuzState>;

}  // namespace RiDiz

#pragma GCC visibility pop
