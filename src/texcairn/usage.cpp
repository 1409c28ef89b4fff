/*
 * Keeps the help for the command line as three fixed texts and joins them into two answers: the
 * forms with short notes for a refused command line, and the same forms with a long guide for a
 * request for help. Since the forms are shared, a change to a command's syntax there shows in
 * both. The texts are plain constants, not derived from the parser, so a change to the commands
 * has to be carried into them by hand.
 */
#include "texcairn/usage.hpp"

namespace {

// The forms of the command line, one a line.
constexpr const char* forms =
    "Options and syntaxes are: <required> [optional] <1 or more or wildcard>+\n"
    "* List miptextures.         texcairn -list <src>+\n"
    "* Compile a WAD2.           texcairn -wad2 <wad2file> <source>+\n"
    "* Compile an IDX.           texcairn -idx <idxfile> <source>+\n"
    "* Export the miptextures.   texcairn -png <folder> <source>+\n"
    "* Convert BSP's to DST's.   texcairn -dst <index> <bspfile>+\n"
    "* Convert DST's to BSP's.   texcairn -bsp <index> <dstfile>+\n"
    "* Check DST's restore.      texcairn -check <index> <dstfile>+\n";

// What a refused command line has always been shown after the forms;
// scripts and users' notes quote it, so it stays word for word.
constexpr const char* refusal_notes =
    "\nSources and indeces can be .idx .pak .bsp .wad\n"
    "File extensions must always be explicitly specified!\n"
    "Compiling an .IDX is recommended for faster BSP / DST conversion.\n";

// The forms end with a single newline, so the one that opens this text makes the empty line
// between the two. Neighbouring literals are joined with nothing between them, so each line must
// carry its own "\n". The exit statuses told here have to agree with indexer::exit_status(), and
// the place of -q before the command with what the parser accepts.
constexpr const char* guide =
    "\n"
    "Put -q before the command (texcairn -q -dst ...) to print only errors,\n"
    "warnings and the totals.\n"
    "\n"
    "Sources (of -list, -wad2, -idx, -png, and the <index> of -dst, -bsp, -check):\n"
    "  .bsp         a level: BSP version 29, BSP2 or 2PSB\n"
    "  .pak         a PAK archive: its levels, WADs, archives and palette are read\n"
    "  .zip .pk3    a ZIP archive, read as a PAK is (stored and deflated members)\n"
    "  .wad         a WAD2 texture archive\n"
    "  .idx         an index written by -idx: the files it names stand for it\n"
    "  .dst         a level written by -dst: the textures it kept\n"
    "  palette.lmp  the palette, which colours the pictures of -png\n"
    "  a folder     every file below it of the kinds above, at any depth\n"
    "Archives inside archives are read too (up to 32 deep).  The kind is told by\n"
    "the name's extension, which must be given; a named file of no kind, or whose\n"
    "header is of another kind, is an error.  Levels inside archives are read as\n"
    "sources only: -dst and -bsp convert loose files.\n"
    "\n"
    "What each command writes (never over an existing file):\n"
    "  -list   the files read and every distinct texture, on standard output\n"
    "  -wad2   a new WAD2 of every distinct texture; its name must end in .wad\n"
    "  -idx    a new IDX, read by later runs in place of the sources; its name\n"
    "          must end in .idx\n"
    "  -png    a new folder: a PNG of each texture, index.html and catalogue.json\n"
    "  -dst    beside each level NAME.bsp, NAME.dst without the indexed textures\n"
    "  -bsp    beside each NAME.dst, the level NAME.bsp it was made from\n"
    "  -check  nothing: says whether each DST restores with the index\n"
    "On a terminal, progress is shown on standard error while a command runs.\n"
    "\n"
    "Exit status: 0 when everything asked was done, 1 when a source or a file\n"
    "failed, 2 when the command line was refused.\n"
    "\n"
    "The manual tells every command, message and file: man texcairn\n";

}  // namespace

// The reason for the refusal is written first, and the leading newlines set the usage apart from
// it. One operand has to be a std::string from the start, because the texts are plain pointers,
// which + can't join.
std::string refusal_usage() { return std::string("\n\n") + forms + refusal_notes + "\n\n"; }

// No newline is put in front, because the banner already ends with an empty line.
std::string help_text() { return std::string(forms) + guide; }
