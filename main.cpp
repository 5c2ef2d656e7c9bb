/*
 * Passes the command line to CEntry::main() and returns its result.
 */
#include "app/entry.h"

int main(int argc, char* argv[])
{
    return CEntry::main(argc, argv);
}
