#include <deque>
#include <string_view>
#include <unordered_map>

#include "orvoaut/Containers.h"
#include "orvoaut/DeepCopy.h"
#include "orvoaut/OrvoObject.h"
#include "platform/com/EnumVariant.h"

namespace orvoaut {
namespace {

std::wstring_view nameOf(const VARIANT& name) {
  return name.bstrVal ? std::wstring_view(name.bstrVal, SysStringLen(name.bstrVal)) : std::wstring_view();
}

// Named items in insertion order; a replaced item keeps its place.
class OrvoParams : public OrvoObject<IOrvoParams> {
 public:
  OrvoParams() : OrvoObject("orvoaut.OrvoParams") {}

  HRESULT raw_GetItem(const VARIANT& name, VARIANT* value) override {
    return call("GetItem", [&] { return "name=" + detail::describe(name); }, [&] {
      if (!value) return fail(E_POINTER, L"GetItem: no place for the value.");
      VariantInit(value);
      if (name.vt != VT_BSTR) return fail(DISP_E_TYPEMISMATCH, L"GetItem: the item name is not a text.");
      const auto it = index_.find(nameOf(name));
      if (it == index_.end()) return S_OK;
      return VariantCopy(value, &items_[it->second].value);
    });
  }

  HRESULT raw_PutItem(const VARIANT& name, const VARIANT& value) override {
    return call("PutItem", [&] { return "name=" + detail::describe(name) + " value=" + detail::describe(value); },
                [&] {
                  if (name.vt != VT_BSTR) return fail(DISP_E_TYPEMISMATCH, L"PutItem: the item name is not a text.");
                  _variant_t copy;
                  const HRESULT hr = VariantCopyInd(&copy, &value);
                  if (FAILED(hr)) return fail(hr, L"PutItem: the value cannot be stored.");
                  const auto it = index_.find(nameOf(name));
                  if (it != index_.end()) {
                    items_[it->second].value = std::move(copy);
                    return S_OK;
                  }
                  items_.push_back(Item{std::wstring(nameOf(name)), std::move(copy)});
                  index_.emplace(items_.back().name, items_.size() - 1);
                  return S_OK;
                });
  }

  HRESULT raw_Clone(IOrvoParams** out) override {
    return call("Clone", [] { return std::string(); }, [&] {
      if (!out) return fail(E_POINTER, L"Clone: no place for the copy.");
      *out = nullptr;
      _variant_t self(static_cast<IDispatch*>(this));
      const _variant_t copy = deepCopy(self);
      return copy.pdispVal->QueryInterface(IOrvoParams::iid, reinterpret_cast<void**>(out));
    });
  }

  HRESULT raw_NewEnum(IUnknown** out) override {
    return call("_NewEnum", [] { return std::string(); }, [&] {
      if (!out) return fail(E_POINTER, L"_NewEnum: no place for the enumerator.");
      std::vector<_variant_t> names;
      names.reserve(items_.size());
      for (const auto& item : items_) names.emplace_back(item.name);
      *out = qcom::makeEnumVariant(std::move(names)).Detach();
      return S_OK;
    });
  }

 private:
  struct Item {
    std::wstring name;
    _variant_t value;
  };
  // A deque keeps the names in place, so the index can look them up by view without copying.
  std::deque<Item> items_;
  std::unordered_map<std::wstring_view, size_t> index_;
};

}  // namespace

IOrvoParamsPtr newParams() { return qcom::makeObject<OrvoParams>(); }

}  // namespace orvoaut
