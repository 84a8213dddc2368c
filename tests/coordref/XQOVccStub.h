#pragma once
// A recording stand-in for the conversion driver, made from the entry list:
// every entry logs its name and arguments and returns the value the test set
// for it (else 0, null or 0.0). Published in the registry's conversion slot,
// it is the table every spatial reference and transformation finds.

#include "coordref/XQOVccGlobal.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace Veltrane::QOV::CC::Stub {

struct Call {
    std::string name;
    std::vector<std::string> args;  // each argument printed: pointers in hex, numbers exactly
};

inline std::vector<Call>& Log()
{
    static std::vector<Call> log;
    return log;
}

// Results by entry name, as raw 64 bits (ints, doubles and pointers).
inline std::map<std::string, uint64_t>& Results()
{
    static std::map<std::string, uint64_t> results;
    return results;
}

template <class T>
std::string Print(const T& v)
{
    std::ostringstream os;
    if constexpr (std::is_pointer_v<T>)
        os << reinterpret_cast<const void*>(v);
    else if constexpr (std::is_same_v<T, XString>)
        os << '"' << v.c_str() << '"';
    else if constexpr (std::is_floating_point_v<T>)
        os.precision(17), os << v;
    else
        os << v;
    return os.str();
}

template <class R>
R Result(const char* name)
{
    if constexpr (std::is_void_v<R>) {
        return;
    } else {
        const auto it = Results().find(name);
        if constexpr (std::is_same_v<R, XString>) {
            return it == Results().end() ? XString() : XString(reinterpret_cast<const char*>(it->second));
        } else {
            if (it == Results().end()) return R{};
            R r;
            if constexpr (std::is_pointer_v<R>)
                r = reinterpret_cast<R>(it->second);
            else if constexpr (std::is_floating_point_v<R>)
                std::memcpy(&r, &it->second, sizeof r);
            else
                r = static_cast<R>(it->second);
            return r;
        }
    }
}

template <const char* Name, class Fn>
struct Recorder;

template <const char* Name, class R, class... A>
struct Recorder<Name, R (*)(A...)> {
    static R Entry(A... args)
    {
        Log().push_back(Call{Name, {Print(args)...}});
        return Result<R>(Name);
    }
};

#define QOVCC_STUB_NAME(result, name, params) inline constexpr char k_##name[] = #name;
QOVCC_ALL_ENTRIES(QOVCC_STUB_NAME)
#undef QOVCC_STUB_NAME

/// A loaded table whose every entry records.
inline QOVccGlobal* MakeTable()
{
    auto* t = new QOVccGlobal();
#define QOVCC_STUB_FILL(result, name, params) t->name = &Recorder<k_##name, PFN_##name>::Entry;
    QOVCC_ALL_ENTRIES(QOVCC_STUB_FILL)
#undef QOVCC_STUB_FILL
    t->m_bLoaded = true;
    return t;
}

}  // namespace Veltrane::QOV::CC::Stub
