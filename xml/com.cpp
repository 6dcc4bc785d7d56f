/*
 * Converts between ANSI text and BSTRs, builds VARIANTs that own their data, and turns a failed
 * HRESULT into a ComError carrying the object's error information. Variant's factories store in
 * the VARIANT a BSTR released from MakeBstr; the VARIANT then owns it and frees it through
 * VariantClear. ComErrorMeaning fetches the system text and hands it to ComErrorMeaningFromText,
 * which alone decides the fallback wording.
 */
#include "xml/com.h"

#include "util/text.h"

#include <oleauto.h>

#include <vector>

Bstr MakeBstr(const std::string& text) {
    // Empty or unconvertible text gets a zero-length BSTR rather than a null one.
    if (text.empty()) return Bstr(::SysAllocString(L""));
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return Bstr(::SysAllocString(L""));
    // With a null source, SysAllocStringLen reserves `length` characters plus a terminator, which
    // the second call fills; if the allocation fails, the empty owner is returned unfilled.
    Bstr result(::SysAllocStringLen(nullptr, static_cast<UINT>(length)));
    if (result) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.get(), length);
    return result;
}

std::string BstrToString(BSTR text) {
    if (text == nullptr) return std::string();
    const int wideLength = static_cast<int>(::SysStringLen(text));
    // SysStringLen counts characters without the terminator, so the converted output has no NUL
    // and the string is exactly `length` bytes.
    if (wideLength == 0) return std::string();
    const int length = ::WideCharToMultiByte(CP_ACP, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string result(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, wideLength, &result[0], length, nullptr, nullptr);
    return result;
}

Variant Variant::String(const std::string& text) {
    Variant value;
    value.value_.vt = VT_BSTR;
    // release hands the BSTR to the VARIANT, and the Variant's VariantClear frees it later.
    value.value_.bstrVal = MakeBstr(text).release();
    return value;
}

Variant Variant::Int(long number) {
    Variant value;
    value.value_.vt = VT_I4;
    value.value_.lVal = number;
    return value;
}

Variant Variant::Bool(bool flag) {
    Variant value;
    value.value_.vt = VT_BOOL;
    value.value_.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return value;
}

ComError ComCheck(HRESULT code, IUnknown* object, REFIID iid) {
    ComError error;
    error.code = code;
    if (SUCCEEDED(code) || object == nullptr) return error;
    // Error information is only meaningful when the object says it sets it
    // for this interface; otherwise it may be left over from another call.
    ComPtr<ISupportErrorInfo> support;
    // A successful query that yields no interface is treated like no support.
    if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(support.put()))) ||
        !support || support.get()->InterfaceSupportsErrorInfo(iid) != S_OK)
        return error;
    ComPtr<IErrorInfo> info;
    // GetErrorInfo takes the thread's error object and clears it; S_FALSE means none was set.
    if (::GetErrorInfo(0, info.put()) != S_OK || !info) return error;
    Bstr source, description;
    if (SUCCEEDED(info.get()->GetSource(source.put()))) error.source = BstrToString(source.get());
    if (SUCCEEDED(info.get()->GetDescription(description.put()))) error.description = BstrToString(description.get());
    return error;
}

std::string ComErrorMeaningFromText(HRESULT code, const std::string& systemText) {
    if (!systemText.empty()) {
        std::string text = systemText;
        // Only one trailing CR LF pair is removed.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.erase(text.size() - 2);
        return text;
    }
    const unsigned long value = static_cast<unsigned long>(code);
    // Example: 0x80040205 gives "IDispatch error #5"; 0x80040200 itself is outside the range and
    // gives "Unknown error 0x80040200".
    if (value > 0x80040200UL && value < 0x80050000UL)
        return Util_Format("IDispatch error #%d", static_cast<int>(value - 0x80040200UL));
    return Util_Format("Unknown error 0x%0lX", value);
}

std::string ComErrorMeaning(HRESULT code) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer), 0,
        nullptr);
    // LocalMem frees the buffer that FormatMessage allocated on every path out of the function.
    LocalMem owned(buffer);
    // The length FormatMessage returns excludes the terminator.
    const std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    return ComErrorMeaningFromText(code, text);
}
