#include "orvoaut/ServerObject.h"

#include <algorithm>
#include <cwctype>

#include "orvoaut/Containers.h"
#include "orvoaut/DeepCopy.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {

void raise(HRESULT hr, const std::wstring& description) {
  throw _com_error(hr, qcom::createErrorInfo(description));
}

std::wstring lowerCase(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::vector<std::wstring> namesOf(IOrvoCollection* fields) {
  std::vector<std::wstring> names;
  if (!fields) return names;
  const LONG n = fields->GetCount();
  for (LONG i = 0; i < n; ++i) {
    const _variant_t name = fields->GetItem(i);
    if (name.vt != VT_BSTR) raise(DISP_E_TYPEMISMATCH, L"A field name is not a text.");
    names.push_back(qcom::bstrText(name.bstrVal));
  }
  return names;
}

namespace {

// -1, 0, 1 by value: numbers as numbers, texts without regard to case, empty values first.
int compareValues(const VARIANT& a, const VARIANT& b) {
  const bool aEmpty = a.vt == VT_EMPTY || a.vt == VT_NULL;
  const bool bEmpty = b.vt == VT_EMPTY || b.vt == VT_NULL;
  if (aEmpty || bEmpty) return aEmpty == bEmpty ? 0 : aEmpty ? -1 : 1;
  if (a.vt == VT_BSTR || b.vt == VT_BSTR) {
    _variant_t ta, tb;
    VariantChangeType(&ta, &a, 0, VT_BSTR);
    VariantChangeType(&tb, &b, 0, VT_BSTR);
    const std::wstring x = lowerCase(qcom::bstrText(ta.vt == VT_BSTR ? ta.bstrVal : nullptr));
    const std::wstring y = lowerCase(qcom::bstrText(tb.vt == VT_BSTR ? tb.bstrVal : nullptr));
    return x < y ? -1 : y < x ? 1 : 0;
  }
  _variant_t na, nb;
  const bool okA = SUCCEEDED(VariantChangeType(&na, &a, 0, VT_R8));
  const bool okB = SUCCEEDED(VariantChangeType(&nb, &b, 0, VT_R8));
  if (!okA || !okB) return okA == okB ? 0 : okA ? 1 : -1;
  return na.dblVal < nb.dblVal ? -1 : nb.dblVal < na.dblVal ? 1 : 0;
}

struct SortKey {
  size_t slot;
  bool ascending;
};

std::vector<SortKey> sortKeys(const model::Schema& schema, IOrvoCollection* order) {
  std::vector<SortKey> keys;
  if (!order) return keys;
  const LONG n = order->GetCount();
  for (LONG i = 0; i < n; ++i) {
    IOrvoParamsPtr item(order->GetItem(i));
    if (!item) raise(E_INVALIDARG, L"A sort item is not a container.");
    const _variant_t name = item->GetItem(L"Name");
    _variant_t asc = item->GetItem(L"Asc");
    const std::wstring attribute = name.vt == VT_BSTR ? qcom::bstrText(name.bstrVal) : L"";
    if (attribute.empty()) continue;  // no sort column: the server's order
    const auto slot = schema.slotOf(attribute);
    if (!slot) raise(E_INVALIDARG, L"Cannot sort by the unknown attribute " + attribute + L".");
    bool ascending = true;
    if (asc.vt != VT_EMPTY) {
      _variant_t flag;
      if (FAILED(VariantChangeType(&flag, &asc, 0, VT_BOOL))) raise(E_INVALIDARG, L"\"Asc\" is not a boolean.");
      ascending = flag.boolVal != VARIANT_FALSE;
    }
    keys.push_back(SortKey{*slot, ascending});
  }
  return keys;
}

class RecordResultSet : public OrvoObject<IOrvoResultSet> {
 public:
  RecordResultSet(std::vector<model::RecordPtr> records, const model::Schema& schema, std::vector<std::wstring> fields)
      : OrvoObject("orvoaut.OrvoResultSet"), records_(std::move(records)), schema_(schema), fields_(std::move(fields)) {}

  HRESULT raw_GetCount(LONG* count) override {
    return call("GetCount", [] { return std::string(); }, [&] {
      if (!count) return fail(E_POINTER, L"GetCount: no place for the count.");
      *count = static_cast<LONG>(records_.size());
      return S_OK;
    });
  }

  HRESULT raw_GetItem(LONG index, VARIANT* record) override {
    return call("GetItem", [&] { return "index=" + std::to_string(index); }, [&] {
      if (!record) return fail(E_POINTER, L"GetItem: no place for the record.");
      VariantInit(record);
      if (index < 0 || size_t(index) >= records_.size())
        return fail(DISP_E_BADINDEX, qcom::fromUtf8("GetItem: record " + std::to_string(index) +
                                                    " is outside the result set of " +
                                                    std::to_string(records_.size()) + " records."));
      _variant_t value(paramsOf(*records_[size_t(index)], schema_, fields_));
      *record = value.Detach();
      return S_OK;
    });
  }

  HRESULT raw_GetItemsChunk(LONG start, LONG count, IOrvoCollection** out) override {
    return call("GetItemsChunk", [&] { return "start=" + std::to_string(start) + " count=" + std::to_string(count); },
                [&] {
                  if (!out) return fail(E_POINTER, L"GetItemsChunk: no place for the records.");
                  *out = nullptr;
                  if (start < 0 || count < 0) return fail(E_INVALIDARG, L"GetItemsChunk: negative start or count.");
                  if (size_t(start) > records_.size())
                    return fail(DISP_E_BADINDEX, L"GetItemsChunk: the start lies beyond the result set.");
                  const size_t end = std::min(records_.size(), size_t(start) + size_t(count));
                  IOrvoCollectionPtr chunk = newCollection();
                  chunk->SetSize(static_cast<LONG>(end - size_t(start)));
                  for (size_t i = size_t(start); i < end; ++i)
                    chunk->SetAt(static_cast<LONG>(i - size_t(start)), _variant_t(paramsOf(*records_[i], schema_, fields_)));
                  *out = chunk.Detach();
                  return S_OK;
                });
  }

 private:
  const std::vector<model::RecordPtr> records_;
  const model::Schema& schema_;
  const std::vector<std::wstring> fields_;
};

}  // namespace

void sortRecords(std::vector<model::RecordPtr>& records, const model::Schema& schema, IOrvoCollection* order) {
  const std::vector<SortKey> keys = sortKeys(schema, order);
  if (keys.empty()) return;
  std::stable_sort(records.begin(), records.end(), [&](const model::RecordPtr& a, const model::RecordPtr& b) {
    for (const SortKey& key : keys) {
      const int c = compareValues((*a)[key.slot], (*b)[key.slot]);
      if (c != 0) return key.ascending ? c < 0 : c > 0;
    }
    return false;
  });
}

IOrvoParamsPtr paramsOf(const model::Record& record, const model::Schema& schema,
                        const std::vector<std::wstring>& fields) {
  IOrvoParamsPtr params = newParams();
  for (const auto& name : fields) {
    const auto slot = schema.slotOf(name);
    if (!slot) continue;
    const VARIANT& value = record[*slot];
    params->PutItem(name, value.vt == VT_DISPATCH ? deepCopy(value) : _variant_t(value));
  }
  return params;
}

IOrvoResultSetPtr newRecordResultSet(std::vector<model::RecordPtr> records, const model::Schema& schema,
                                     const std::vector<std::wstring>& fields) {
  return qcom::makeObject<RecordResultSet>(std::move(records), schema, fields);
}

}  // namespace orvoaut
