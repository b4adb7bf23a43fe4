/*
 * Keeps named sections of settings in memory, each addressed by product, version and section name.
 * A section must be made by CreateSection before it can be read, replaced or updated; the other
 * calls report a missing one as an error. Content is copied on the way in and on the way out, so
 * callers and the storage do not share containers. One mutex guards the whole list, and each
 * method holds it for as long as it uses a section found there.
 */
#include <mutex>
#include <tuple>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/OrvoObject.h"
#include "platform/com/EnumVariant.h"

namespace orvoaut {
namespace {

// Null becomes empty text, so a null version and an empty one address the same section.
std::wstring text(const OLECHAR* s) { return s ? std::wstring(s) : std::wstring(); }

// Sections kept as private copies, in creation order.
class OrvoSettingsStorage : public OrvoObject<IOrvoSettingsStorage> {
public:
    OrvoSettingsStorage() : OrvoObject("orvoaut.OrvoSettingsStorage") {}

    // The caller gets a deep copy, so edits to the result do not reach the stored section.
    HRESULT raw_Read(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                     IOrvoParams** out) override {
        return call(
            "Read", [&] { return address(product, version, section); },
            [&] {
                if (!out) return fail(E_POINTER, L"Read: no place for the section.");
                *out = nullptr;
                std::lock_guard lock(mutex_);
                Section* found = find(product, version, section);
                if (!found) return missing(product, version, section);
                *out = IOrvoParamsPtr(deepCopy(_variant_t(found->content))).Detach();
                return S_OK;
            });
    }

    HRESULT raw_Replace(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                        IOrvoParams* content) override {
        return replace("Replace", product, version, section, content);
    }

    // Takes the same path as raw_Replace: given content becomes the section's content, and null
    // leaves it empty.
    HRESULT raw_Clear(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                      IOrvoParams* content) override {
        return replace("Clear", product, version, section, content);
    }

    HRESULT raw_Update(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                       IOrvoParams* content) override {
        return call(
            "Update", [&] { return address(product, version, section); },
            [&] {
                std::lock_guard lock(mutex_);
                Section* found = find(product, version, section);
                if (!found) return missing(product, version, section);
                // Null content is accepted only once the section is found, so a wrong address
                // still gives an error.
                if (!content) return S_OK;
                // Built apart and swapped in, so that a failure leaves the section as it was.
                IOrvoParamsPtr merged{deepCopy(_variant_t(found->content))};
                // This second copy keeps nested containers of the caller's object from ending up
                // inside the stored section.
                const IOrvoParamsPtr source{deepCopy(_variant_t(IOrvoParamsPtr(content)))};
                IEnumVARIANTPtr names{source->Get_NewEnum()};
                for (;;) {
                    // Declared inside the loop so that each name starts empty: Next writes to the
                    // variant without releasing what it held.
                    _variant_t name;
                    if (names->Next(1, &name, nullptr) != S_OK) break;
                    // Merges the top level only. A section {A=1, B=2} updated with {B=3, C=4}
                    // becomes {A=1, B=3, C=4}, and a nested container is replaced as a whole.
                    merged->PutItem(name, source->GetItem(name));
                }
                found->content = merged;
                return S_OK;
            });
    }

    HRESULT raw_CreateSection(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section) override {
        return call(
            "CreateSection", [&] { return address(product, version, section); },
            [&] {
                std::lock_guard lock(mutex_);
                // An existing section keeps its content and the call still succeeds, so repeating
                // it does no harm.
                if (!find(product, version, section))
                    sections_.push_back(Section{text(product), text(version), text(section), newParams()});
                return S_OK;
            });
    }

    // Gives one descriptor for each section, in order of creation, since sections are only ever
    // appended. The content is not included.
    HRESULT raw_GetSectionNames(IOrvoCollection** out) override {
        return call(
            "GetSectionNames", [] { return std::string(); },
            [&] {
                if (!out) return fail(E_POINTER, L"GetSectionNames: no place for the names.");
                *out = nullptr;
                std::lock_guard lock(mutex_);
                IOrvoCollectionPtr names = newCollection();
                names->SetSize(static_cast<LONG>(sections_.size()));
                for (size_t i = 0; i < sections_.size(); ++i) {
                    IOrvoParamsPtr descriptor = newParams();
                    descriptor->PutItem("PRODUCT", sections_[i].product);
                    descriptor->PutItem("VERSION", sections_[i].version);
                    descriptor->PutItem("SECTION", sections_[i].name);
                    names->SetAt(static_cast<LONG>(i), _variant_t(descriptor));
                }
                *out = names.Detach();
                return S_OK;
            });
    }

private:
    struct Section {
        std::wstring product, version, name;
        IOrvoParamsPtr content;
    };

    // Takes the lock itself. The mutex is not recursive, so raw_Replace and raw_Clear must not
    // hold it when they call this.
    HRESULT replace(const char* method, const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                    IOrvoParams* content) {
        return call(
            method, [&] { return address(product, version, section); },
            [&] {
                std::lock_guard lock(mutex_);
                Section* found = find(product, version, section);
                if (!found) return missing(product, version, section);
                // The new value is complete before the assignment, so a copy that throws leaves
                // the old content in place.
                found->content = content ? IOrvoParamsPtr{deepCopy(_variant_t(IOrvoParamsPtr(content)))} : newParams();
                return S_OK;
            });
    }

    // Call with mutex_ held. The result points into sections_, where a push_back may move the
    // elements, so it must not be used after the lock is released. The match is exact, including
    // case.
    Section* find(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section) {
        const auto key = std::make_tuple(text(product), text(version), text(section));
        for (auto& s : sections_)
            if (std::tie(s.product, s.version, s.name) == key) return &s;
        return nullptr;
    }

    HRESULT missing(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section) const {
        return fail(ORVO_E_SECTION_NOT_FOUND, L"Section \"" + text(section) + L"\" of product \"" + text(product) +
                                                  L"\" version \"" + text(version) + L"\" does not exist.");
    }

    static std::string address(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section) {
        return "product=" + qcom::toUtf8(text(product)) + " version=" + qcom::toUtf8(text(version)) +
               " section=" + qcom::toUtf8(text(section));
    }

    // Guards sections_ and the content containers it holds.
    std::mutex mutex_;
    std::vector<Section> sections_;
};

}  // namespace

IOrvoSettingsStoragePtr newSettingsStorage() { return qcom::makeObject<OrvoSettingsStorage>(); }

}  // namespace orvoaut
