#pragma once
// How deeply the elements of an XML text nest, counted the way the property tree's XML reader reads the
// text, so that a document can be refused before that recursive reader (and every recursive walk of its
// tree) sees it.

#include <cstddef>
#include <string_view>

namespace bvclient {

// The offset of the '<' of the first element nested deeper than `limit` (the outermost element is at
// depth 1, an empty element counts like any other), or npos when there is none.
//
// The scan follows the reader's own rules step by step: the byte order mark, "<?...?>" (the XML
// declaration and processing instructions), "<!--...-->", "<![CDATA[...]]>", "<!DOCTYPE ...>" with its
// bracketed internal subset, any other "<!...>" up to its first '>', quoted attribute values, end tags
// without name checks, and a NUL byte ending the text. So whenever the reader builds or enters an element,
// the scan has counted it: the reader can never nest deeper than the scan saw. Where the reader would stop
// at malformed text the scan stops too and answers npos; the reader then reports the fault itself.
// Linear in the text's length; needs no memory of its own.
std::size_t firstTooDeep(std::string_view text, int limit);

}  // namespace bvclient
