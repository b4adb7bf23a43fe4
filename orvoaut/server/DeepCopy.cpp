/*
 * Duplicates a VARIANT and the graph of containers it refers to. Values go through copy, which
 * hands objects to copyObject; that looks up the object's identity and, for a new one, calls
 * copyParams or copyCollection, which come back to copy for their items. The map of copies lives
 * in one DeepCopier, so sharing is kept within one deepCopy call and not between calls.
 */
#include "orvoaut/server/DeepCopy.h"

#include <map>

#include "orvoaut/server/Containers.h"
#include "platform/com/EnumVariant.h"

namespace orvoaut {
namespace {

// Copies one graph of containers; `copies` maps each source object (its IUnknown identity) to its copy,
// so that shared objects stay shared and loops end.
class DeepCopier {
public:
    _variant_t copy(const VARIANT& value) {
        const VARIANT* v = &value;
        _variant_t direct;
        if (value.vt & VT_BYREF) {
            // Resolves the reference into a value of its own, so that the type test below sees the
            // referenced type.
            const HRESULT hr = VariantCopyInd(&direct, &value);
            if (FAILED(hr)) _com_issue_error(hr);
            v = &direct;
        }
        if (v->vt != VT_DISPATCH || !v->pdispVal) return _variant_t(*v);
        return copyObject(v->pdispVal);
    }

private:
    _variant_t copyObject(IDispatch* object) {
        IUnknownPtr identity;
        // COM gives one IUnknown pointer per object whichever interface is asked, which makes it
        // usable as the map key.
        const HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        if (FAILED(hr)) _com_issue_error(hr);
        if (const auto it = copies_.find(identity.GetInterfacePtr()); it != copies_.end())
            return _variant_t(it->second);
        IOrvoParamsPtr params{IDispatchPtr(object)};
        if (params) return copyParams(identity, params);
        IOrvoCollectionPtr collection{IDispatchPtr(object)};
        if (collection) return copyCollection(identity, collection);
        return _variant_t(object);
    }

    _variant_t copyParams(const IUnknownPtr& identity, const IOrvoParamsPtr& source) {
        IOrvoParamsPtr target = newParams();
        // Entered before the items are copied: a container that holds itself then finds this
        // target instead of recursing without end.
        copies_[identity.GetInterfacePtr()] = IDispatchPtr(target);
        keep_.push_back(identity);
        IEnumVARIANTPtr names(source->Get_NewEnum());
        if (!names) _com_issue_error(E_NOINTERFACE);
        for (;;) {
            _variant_t name;
            ULONG fetched = 0;
            if (names->Next(1, &name, &fetched) != S_OK || fetched != 1) break;
            target->PutItem(name, copy(source->GetItem(name)));
        }
        return _variant_t(target);
    }

    _variant_t copyCollection(const IUnknownPtr& identity, const IOrvoCollectionPtr& source) {
        IOrvoCollectionPtr target = newCollection();
        copies_[identity.GetInterfacePtr()] = IDispatchPtr(target);
        keep_.push_back(identity);
        const LONG count = source->GetCount();
        target->SetSize(count);
        for (LONG i = 0; i < count; ++i) target->SetAt(i, copy(source->GetItem(i)));
        return _variant_t(target);
    }

    std::map<IUnknown*, IDispatchPtr> copies_;
    std::vector<IUnknownPtr> keep_;  // keeps the sources alive, so their addresses stay unique
};

}  // namespace

_variant_t deepCopy(const VARIANT& value) { return DeepCopier().copy(value); }

}  // namespace orvoaut
