// Reading XML files back in tests with a parser of their own: an MSXML
// document loaded with XPath as its selection language (the library's
// operations use the object's default), so that what a test checks does not
// rest on the code under test. Also the fixtures of tests/xml/fixtures.
#pragma once

#include "harness/paths.h"
#include "xml/com.h"

#include <msxml2.h>

#include <string>
#include <utility>
#include <vector>

namespace kdrtest {

inline std::string XmlFixture(const std::string& name) { return SourceDir() + "\\tests\\xml\\fixtures\\" + name; }

// Copies a fixture to `path`.
inline void PlaceFixture(const std::string& fixture, const std::string& path) {
    WriteFile(path, ReadFile(XmlFixture(fixture)));
}

// IXMLDOMDocument2 (selectNodes with XPath), which the import library lacks.
inline const IID kIXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

class XmlProbe {
public:
    explicit XmlProbe(const std::string& path) {
        CLSID clsid;
        if (FAILED(::CLSIDFromProgID(L"Msxml2.DOMDocument.3.0", &clsid)) ||
            FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIXMLDOMDocument2,
                                      reinterpret_cast<void**>(document_.put()))))
            return;
        document_.get()->put_async(VARIANT_FALSE);
        document_.get()->put_resolveExternals(VARIANT_FALSE);
        document_.get()->put_validateOnParse(VARIANT_FALSE);
        Bstr name = MakeBstr("SelectionLanguage");
        Variant language = Variant::String("XPath");
        document_.get()->setProperty(name.get(), language.get());
        Variant source = Variant::String(path);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ok_ = SUCCEEDED(document_.get()->load(source.get(), &loaded)) && loaded == VARIANT_TRUE;
    }

    bool ok() const { return ok_; }

    // Nodes matching an XPath expression, in document order.
    std::vector<ComPtr<IXMLDOMNode>> nodes(const std::string& xpath) const {
        std::vector<ComPtr<IXMLDOMNode>> found;
        if (!ok_) return found;
        ComPtr<IXMLDOMNodeList> list;
        Bstr query = MakeBstr(xpath);
        if (FAILED(document_.get()->selectNodes(query.get(), list.put())) || !list) return found;
        long length = 0;
        list.get()->get_length(&length);
        for (long i = 0; i < length; ++i) {
            ComPtr<IXMLDOMNode> node;
            if (SUCCEEDED(list.get()->get_item(i, node.put())) && node) found.push_back(std::move(node));
        }
        return found;
    }

    size_t count(const std::string& xpath) const { return nodes(xpath).size(); }

    // Texts of the matching nodes.
    std::vector<std::string> texts(const std::string& xpath) const {
        std::vector<std::string> result;
        for (const auto& node : nodes(xpath)) {
            Bstr text;
            node.get()->get_text(text.put());
            result.push_back(BstrToString(text.get()));
        }
        return result;
    }

    // Text of the only matching node; "<none>" or "<several>" otherwise.
    std::string text(const std::string& xpath) const {
        const std::vector<std::string> all = texts(xpath);
        if (all.empty()) return "<none>";
        if (all.size() > 1) return "<several>";
        return all[0];
    }

    // Names of the element children of the first matching node, in order.
    std::vector<std::string> childNames(const std::string& xpath) const {
        return names(xpath + "/*");
    }

    std::vector<std::string> names(const std::string& xpath) const {
        std::vector<std::string> result;
        for (const auto& node : nodes(xpath)) {
            Bstr name;
            node.get()->get_nodeName(name.put());
            result.push_back(BstrToString(name.get()));
        }
        return result;
    }

    // Attributes of the first matching element as (name, value), in the order
    // the file holds them.
    std::vector<std::pair<std::string, std::string>> attributes(const std::string& xpath) const {
        std::vector<std::pair<std::string, std::string>> result;
        const auto found = nodes(xpath);
        if (found.empty()) return result;
        ComPtr<IXMLDOMNamedNodeMap> map;
        if (FAILED(found[0].get()->get_attributes(map.put())) || !map) return result;
        long length = 0;
        map.get()->get_length(&length);
        for (long i = 0; i < length; ++i) {
            ComPtr<IXMLDOMNode> attribute;
            if (FAILED(map.get()->get_item(i, attribute.put())) || !attribute) continue;
            Bstr name, value;
            attribute.get()->get_nodeName(name.put());
            attribute.get()->get_text(value.put());
            result.emplace_back(BstrToString(name.get()), BstrToString(value.get()));
        }
        return result;
    }

private:
    ComApartment com_;
    ComPtr<IXMLDOMDocument2> document_;
    bool ok_ = false;
};

}  // namespace kdrtest
