#pragma once
// The value of one named field of a result record (see iBVData): the text form of a server value
// and the type code saying how that text was made and how it goes into the JSON answer.

#include "platform/com/Variant.h"
#include "records/BVJson.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A plain value: copyable (children deeply), no virtual operations, no locking; it belongs to one
// record on one thread.
class BVParam {
public:
    // Type codes. Codes above 13 have no meaning: such a value keeps its text and is written as it.
    enum : int32_t {
        kString = 0,
        kLong = 1,     // 32-bit integer
        kDate = 2,     // seconds since the epoch of a local date
        kIPv4 = 3,     // dotted decimal, empty for 0
        kBitMask = 4,  // binary digits
        kBool = 5,     // "1" or "0"
        kNoValue = 6,
        kLongLong = 7,  // 64-bit integer
        kDouble = 8,
        kBinary = 9,  // upper-case hex of a byte array
        kList = 10,
        kObjectList = 11,
        kList2 = 12,
        kObject = 13,
    };

    using Members = std::map<std::wstring, BVParam>;

    // Type 0, both flags false, empty text, no children.
    BVParam();
    // `locked` false; text "-1" for types 1, 2 and 7, "1" for type 5, empty otherwise.
    BVParam(int32_t type, bool policyValue);
    BVParam(const BVParam& other);
    BVParam& operator=(const BVParam& other);
    BVParam(BVParam&&) noexcept;
    BVParam& operator=(BVParam&&) noexcept;
    ~BVParam();

    std::wstring getValue() const { return text; }

    // Sets the text only; type and flags stay.
    void SetValue(const std::wstring& value) { text = value; }
    void SetValue(LONGLONG value);
    // The stream's default form (%g, six significant digits), independent of the process locale.
    void SetValue(DOUBLE value);
    // Sets `locked` from `lockedFlag` (COM boolean rules), then the text from `value` by the type:
    //   0  the COM string form             5  "1" for true, "0" for false
    //   1  32 bits as a signed decimal     7  signed decimal of the 64-bit value
    //   2  setDateText                     8  SetValue(DOUBLE)
    //   3  dotted decimal, "" for 0        9  setBinaryText
    //   4  binary digits, "0" for 0        10, 12  items emptied, text kept
    //   6, 11, 13 and unknown codes: the text is kept.
    // The caller keeps ownership of both VARIANTs.
    // Throws _com_error with the conversion's HRESULT when `value` cannot be converted to the
    // kind the type needs; `locked` is set by then and the text keeps its previous value.
    void SetValue(const VARIANT& value, const VARIANT& lockedFlag);

    void setIntText(int32_t value);
    void setBitsText(uint32_t value);
    // Seconds since the epoch of `oleDate` read as local time (mktime, daylight saving unknown), all
    // 64 bits of them; "-1" for a date before the epoch or one the platform cannot convert.
    void setDateText(double oleDate);
    void setIPv4Text(uint32_t value);
    // Upper-case hex of a one-dimensional byte array; anything else (other arrays, references,
    // other types) leaves the text as it is.
    void setBinaryText(const VARIANT& bytes);
    void setItems(std::vector<std::wstring> newItems) { items() = std::move(newItems); }

    // Appends exactly one member `name` : (this value) to `object`. Policy mode writes lists and
    // objects as JSON containers and policy values as {"TQPRSS_Mnd", "TQPRSS_Val"} pairs; mode off
    // writes every type but 11 as its text. Scalars are always JSON strings.
    void GetJSONData(const std::wstring& name, bvjson::Object& object, bool policyMode) const;

    // The children. The const forms of a value without children read as empty; the others make
    // room for them on first use.
    const std::vector<std::wstring>& items() const;  // types 10 and 12
    std::vector<std::wstring>& items();
    const std::vector<Members>& objects() const;  // type 11, one map per element
    std::vector<Members>& objects();
    const Members& children() const;  // type 13
    Members& children();

    int32_t type;
    bool locked;       // the setting is mandatory on the server; written as "TQPRSS_Mnd"
    bool policyValue;  // written as a mandatory/value pair in policy mode
    std::wstring text;

private:
    // Held apart, as nearly every value has none and a listing holds many values.
    struct Nested;
    const Nested& nested() const;
    Nested& nested();

    std::unique_ptr<Nested> nested_;

    bvjson::Value jsonValue(const std::wstring& name, bvjson::Object& owner) const;
    bvjson::Value objectListJson(bvjson::Object& owner) const;
};
