// The list as certcheck links it: certcheck never applies the web profile,
// whose name rules are the list's only readers, so it links this stand-in,
// which holds no list, in place of the reader over libpsl. Its binary then
// needs no libpsl: loading that library and the two it stands on cost every
// run of the gate about 14 % more instructions, for nothing it uses.
#include "public_suffix_list.h"

void PublicSuffixList::Free::operator()(psl_ctx_st* /*context*/) const {}

PublicSuffixList::PublicSuffixList(const std::string& path) : description_("the public suffix list " + path) {}

const PublicSuffixList& PublicSuffixList::installed() {
    static const PublicSuffixList none("(not linked into certcheck)");
    return none;
}

PublicSuffixList::Section PublicSuffixList::sectionOf(std::string_view /*suffix*/) const { return Section::none; }
