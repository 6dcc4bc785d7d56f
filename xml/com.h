// COM for the XML layer: owners of interface pointers, BSTRs and VARIANTs,
// the apartment of one operation, and the error value a failing COM call
// gives.
//
//   ComApartment com;                                   // CoInitialize ... CoUninitialize
//   if (FAILED(com.result())) { ... }
//   ComPtr<IXMLDOMNode> node;
//   if (ComError error = ComCheck(document.get()->selectSingleNode(path.get(), node.put()), document.get(),
//                                 IID_IXMLDOMDocument))
//       return error;                                   // code, source and description of the call
//
// ComError is false for a call that succeeded (S_OK or S_FALSE); a call that
// succeeds without giving the object asked for is the caller's to check.
// Narrow strings are in the ANSI code page, as everywhere in this library.
// The document operations built on this are in xml/xml_document.h.
#pragma once

#include "util/handles.h"

#include <windows.h>
#include <oleauto.h>

#include <string>

template <typename T>
struct ComReleaseTraits {
    static T* invalid() noexcept { return nullptr; }
    static bool valid(T* p) noexcept { return p != nullptr; }
    static void close(T* p) noexcept { p->Release(); }
};
// One reference to a COM object.
template <typename T>
using ComPtr = UniqueResource<T*, ComReleaseTraits<T>>;

struct BstrTraits {
    static BSTR invalid() noexcept { return nullptr; }
    static bool valid(BSTR p) noexcept { return p != nullptr; }
    static void close(BSTR p) noexcept { ::SysFreeString(p); }
};
using Bstr = UniqueResource<BSTR, BstrTraits>;

// A BSTR holding `text` (converted from the ANSI code page); empty text gives
// an empty BSTR, never a null one.
Bstr MakeBstr(const std::string& text);
// The narrow form of a BSTR; a null BSTR reads as "".
std::string BstrToString(BSTR text);

// A VARIANT cleared when it goes away.
class Variant {
public:
    Variant() noexcept { ::VariantInit(&value_); }
    ~Variant() { ::VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    // Takes the value over; the source is left empty.
    Variant(Variant&& other) noexcept : value_(other.value_) { ::VariantInit(&other.value_); }
    Variant& operator=(Variant&&) = delete;

    static Variant String(const std::string& text);
    static Variant Int(long number);
    static Variant Bool(bool flag);

    const VARIANT& get() const noexcept { return value_; }
    // For calls that fill a VARIANT; clears the old value first.
    VARIANT* put() noexcept {
        ::VariantClear(&value_);
        return &value_;
    }

private:
    VARIANT value_;
};

// CoInitialize for the life of the object; CoUninitialize only after an
// initialisation that succeeded.
class ComApartment {
public:
    ComApartment() noexcept : result_(::CoInitialize(nullptr)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    HRESULT result() const noexcept { return result_; }

private:
    HRESULT result_;
};

// A failed COM call: its code and, when the object reports error
// information for the interface, the source and description it gave.
struct ComError {
    HRESULT code = S_OK;
    std::string source;
    std::string description;

    explicit operator bool() const noexcept { return FAILED(code); }
};

// The error of a call's result: none for a success code; for a failure the
// code with the error information `object` reports for `iid` (if any).
ComError ComCheck(HRESULT code, IUnknown* object, REFIID iid);
// A failure without an object to ask (creation, initialisation).
inline ComError ComFailure(HRESULT code) {
    ComError error;
    error.code = code;
    return error;
}

// The message text of a code: the system's text for it without its final
// line break; without one, "IDispatch error #<n>" for the interface codes
// above 0x80040200 and below 0x80050000 (n = code - 0x80040200), otherwise
// "Unknown error 0x<CODE>".
std::string ComErrorMeaning(HRESULT code);
// The same with the system's text given ("" when there is none).
std::string ComErrorMeaningFromText(HRESULT code, const std::string& systemText);
