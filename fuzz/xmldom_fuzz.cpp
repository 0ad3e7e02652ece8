// The XML document wrapper on any input: every element walked and read,
// attribute names taken from the input, and a second Load while elements of
// the first are held.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/libxmldom.h"
#include "fuzzinput.h"

namespace {

using CCLumora::CLibxmlDomDocument;
using CCLumora::IXMLDomElement;

// Attribute names cut from the input: its runs of name characters.
std::vector<CWqString> NamesFrom(const uint8_t* data, size_t size)
{
    std::vector<CWqString> names = {CWqString(L"name"), CWqString(L"classRef"), CWqString()};
    std::string run;
    for (size_t i = 0; i <= size && names.size() < 16; ++i) {
        const char c = i < size ? static_cast<char>(data[i]) : ' ';
        if (c == ' ' || c == '=' || c == '<' || c == '>' || c == '"' || c == '/' || c == '\n') {
            if (!run.empty()) {
                CWqString name;
                name.AssignUtf8(run.c_str());
                names.push_back(name);
                run.clear();
            }
        } else if (c != '\0') {
            run += c;
        }
    }
    return names;
}

// Reads everything below `element`; keeps every element in `held`.
void Walk(const std::shared_ptr<IXMLDomElement>& element, const std::vector<CWqString>& names,
          std::vector<std::shared_ptr<IXMLDomElement>>& held, int depth)
{
    for (std::shared_ptr<IXMLDomElement> e = element; !e->IsNull(); e = e->NextSiblingElement()) {
        held.push_back(e);
        (void)e->GetName();
        (void)e->GetText();
        for (const CWqString& name : names) {
            (void)e->GetAttribute(name);
        }
        if (depth < 512) {
            Walk(e->FirstChildElement(), names, held, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const lumora_fuzz::HandleCheck handles;
    const lumora_fuzz::InputFile file(data, size);
    const std::vector<CWqString> names = NamesFrom(data, size);
    std::vector<std::shared_ptr<IXMLDomElement>> held;
    {
        CLibxmlDomDocument document;
        const CWqString path(file.WidePath().c_str());
        document.Load(path);
        Walk(document.GetRootElement(), names, held, 0);
        // A second load replaces the document; the held elements keep
        // theirs.
        document.Load(path);
        Walk(document.GetRootElement(), names, held, 0);
    }
    for (const auto& element : held) {
        (void)element->GetName();
        (void)element->FirstChildElement()->GetName();
    }
    return 0;
}
