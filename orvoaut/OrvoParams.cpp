#include <functional>
#include <string_view>
#include <vector>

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
      const std::wstring_view key = nameOf(name);
      const size_t at = find(key, std::hash<std::wstring_view>()(key));
      if (at == npos) return S_OK;
      return VariantCopy(value, &items_[at].value);
    });
  }

  HRESULT raw_PutItem(const VARIANT& name, const VARIANT& value) override {
    return call("PutItem", [&] { return "name=" + detail::describe(name) + " value=" + detail::describe(value); },
                [&] {
                  if (name.vt != VT_BSTR) return fail(DISP_E_TYPEMISMATCH, L"PutItem: the item name is not a text.");
                  _variant_t copy;
                  const HRESULT hr = VariantCopyInd(&copy, &value);
                  if (FAILED(hr)) return fail(hr, L"PutItem: the value cannot be stored.");
                  const std::wstring_view key = nameOf(name);
                  const size_t hash = std::hash<std::wstring_view>()(key);
                  const size_t at = find(key, hash);
                  if (at != npos)
                    items_[at].value = std::move(copy);
                  else
                    add(key, hash, std::move(copy));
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
    size_t hash;
    _variant_t value;
  };

  // Position of the item named `name`, or npos. Open addressing over item positions: probing touches a
  // contiguous table, and growing it re-reads only the stored hashes.
  static constexpr size_t npos = size_t(-1);

  size_t find(std::wstring_view name, size_t hash) const {
    if (slots_.empty()) return npos;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0) return npos;
      const Item& item = items_[slot - 1];
      if (item.hash == hash && item.name == name) return slot - 1;
    }
  }

  void add(std::wstring_view name, size_t hash, _variant_t value) {
    if ((items_.size() + 1) * 2 > slots_.size()) grow();
    items_.push_back(Item{std::wstring(name), hash, std::move(value)});
    place(hash, static_cast<uint32_t>(items_.size()));
  }

  void place(size_t hash, uint32_t slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() {
    slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, 0);
    for (size_t k = 0; k < items_.size(); ++k) place(items_[k].hash, static_cast<uint32_t>(k + 1));
  }

  std::vector<Item> items_;
  std::vector<uint32_t> slots_;  // 0 free, else item position + 1; at most half full
};

}  // namespace

IOrvoParamsPtr newParams() { return qcom::makeObject<OrvoParams>(); }

}  // namespace orvoaut
