// The script of index.html.  It sorts the figures into sections once the
// page is there, and shows those whose name holds the search text and, when
// one is chosen, that came from the chosen file.  The search and the choice
// are kept in the address ("#q=wall&file=maps%2Fe1m1.bsp", each value
// URL-encoded, the file by the name its choice shows), so that a reload or
// a shared link shows the same.  Without scripts the page is one grid in
// identity order.
#pragma once

extern const char* const page_script;
