#include "records/iBVData.h"

#include "platform/com/VariantT.h"
#include "trace/Log.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

// The names of a record in name order. A list shared by several records never changes: a record
// that adds a name moves to a list with that name added, which the shared list keeps for the next
// record adding the same name (the rows of one listing all add alike).
struct iBVData::Names {
    std::vector<std::wstring> sorted;

    std::mutex lock;
    // (added name, the list with it added), a few at most; guarded by `lock`.
    std::vector<std::pair<std::wstring, std::shared_ptr<Names>>> grown;
};

namespace {

// Grown lists kept per list; a record adding other names makes its own.
constexpr std::size_t kGrownKept = 4;

}  // namespace

iBVData::Fields::const_iterator iBVData::Fields::find(const std::wstring& name) const {
    const std::wstring* found = std::lower_bound(names_, names_ + count_, name);
    if (found == names_ + count_ || *found != name) return end();
    return {found, values_ + (found - names_)};
}

const BVParam& iBVData::Fields::at(const std::wstring& name) const {
    const const_iterator found = find(name);
    if (found == end()) throw std::out_of_range("iBVData has no such field");
    return found->second;
}

const std::wstring* iBVData::nameData() const { return names_ ? names_->sorted.data() : nullptr; }

std::pair<std::size_t, bool> iBVData::position(const std::wstring& name) const {
    if (!names_) return {0, false};
    const std::vector<std::wstring>& sorted = names_->sorted;
    const auto found = std::lower_bound(sorted.begin(), sorted.end(), name);
    return {static_cast<std::size_t>(found - sorted.begin()), found != sorted.end() && *found == name};
}

void iBVData::insertField(std::size_t at, const std::wstring& name) {
    if (!names_) {
        names_ = std::make_shared<Names>();
        names_->sorted.push_back(name);
    } else if (names_.use_count() == 1) {
        // Only this record holds the list (no other record, no cache): change it in place.
        names_->grown.clear();
        names_->sorted.insert(names_->sorted.begin() + static_cast<std::ptrdiff_t>(at), name);
    } else {
        std::shared_ptr<Names> next;
        {
            std::lock_guard<std::mutex> guard(names_->lock);
            for (const auto& [added, names] : names_->grown) {
                if (added == name) next = names;
            }
            if (!next) {
                next = std::make_shared<Names>();
                next->sorted.reserve(names_->sorted.size() + 1);
                next->sorted = names_->sorted;
                next->sorted.insert(next->sorted.begin() + static_cast<std::ptrdiff_t>(at), name);
                if (names_->grown.size() < kGrownKept) names_->grown.emplace_back(name, next);
            }
        }
        names_ = std::move(next);
    }
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), BVParam());
}

BVParam& iBVData::param(const std::wstring& name) {
    const auto [at, present] = position(name);
    if (!present) insertField(at, name);
    return values_[at];
}

void iBVData::removeParam(const std::wstring& name) {
    const auto [at, present] = position(name);
    if (!present) return;
    if (names_.use_count() == 1) {
        names_->grown.clear();
        names_->sorted.erase(names_->sorted.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
        // Shared lists never change: this record moves to a list of its own.
        auto next = std::make_shared<Names>();
        next->sorted = names_->sorted;
        next->sorted.erase(next->sorted.begin() + static_cast<std::ptrdiff_t>(at));
        names_ = std::move(next);
    }
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
}

BVParam& iBVData::replace(const std::wstring& name, BVParam field) { return param(name) = std::move(field); }

void iBVData::addStringParam(const std::wstring& name, const std::wstring& text) {
    replace(name, BVParam(BVParam::kString, false)).SetValue(text);
}

void iBVData::addLongParam(const std::wstring& name, int32_t value) {
    replace(name, BVParam(BVParam::kLong, false)).setIntText(value);
}

void iBVData::addLongLongParam(const std::wstring& name, LONGLONG value) {
    QLOG_DEBUG << "addLongLongParam key=" << name << " value=" << value;
    replace(name, BVParam(BVParam::kLongLong, false)).SetValue(value);
}

void iBVData::addVariantParam(const std::wstring& name, const VARIANT& value) {
    replace(name, BVParam(BVParam::kString, false)).SetValue(value, _variant_t(false));
}

void iBVData::addDateParam(const std::wstring& name, const VARIANT& value) {
    replace(name, BVParam(BVParam::kDate, false)).SetValue(value, _variant_t(false));
}

void iBVData::setParamValue(const std::wstring& name, const VARIANT& value, const VARIANT& locked) {
    param(name).SetValue(value, locked);
}

std::vector<std::wstring> iBVData::getParamNames() const {
    return names_ ? names_->sorted : std::vector<std::wstring>();
}

std::wstring iBVData::getValue(const std::wstring& name) { return param(name).text; }

std::wstring iBVData::getLowerValue(const std::wstring& name) {
    std::wstring text = param(name).text;
    for (auto& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

void iBVData::writeJSON(bvjson::Object& object, bool policyMode) const {
    for (const auto& [name, field] : fields()) field.GetJSONData(name, object, policyMode);
}

void iBVData::writeJSONReferring(bvjson::Object& object) const {
    for (const auto& [name, field] : fields()) {
        if (field.type == BVParam::kObjectList) {
            field.GetJSONData(name, object, false);
        } else {
            object.appendStringRef(name, field.text);
        }
    }
}

void iBVData::writeMembers(bvjson::FormattedWriter& writer) const {
    for (const auto& [name, field] : fields()) {
        if (field.type == BVParam::kObjectList) {
            // Rare and small: made as a value first, as writeJSON makes it.
            bvjson::Document holder(rapidjson::kObjectType);
            bvjson::Object object(holder, holder.GetAllocator());
            field.GetJSONData(name, object, false);
            writer.member(name);
            writer.value(holder.MemberBegin()->value);
        } else {
            writer.member(name);
            writer.string(field.text);
        }
    }
}
