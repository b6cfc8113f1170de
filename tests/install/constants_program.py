#!/usr/bin/python3
"""Writes to standard output a C++11 program that includes PelkoFtdcMdApi.h
alone and names every constant of the constants table (source/ftd/
constants.txt, or the table given): it prints one line "<name>=<value>" for
each, the resume types as numbers of type PELKO_TE_RESUME_TYPE, the codes as
their characters (each initialises a char, so a value that is no character
does not compile)."""

import os
import sys

sys.dont_write_bytecode = True
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tools'))

import ftdemit_constants  # noqa: E402


def main(argv):
    table = argv[0] if argv else os.path.join(SOURCE_DIR, 'source', 'ftd', 'constants.txt')
    consts = ftdemit_constants.load_constants(table)
    out = ['// Generated from the constants table at test time.',
           '#include <cstdio>', '',
           '#include "PelkoFtdcMdApi.h"', '',
           'namespace {',
           'struct SResume { const char *name; PELKO_TE_RESUME_TYPE value; };',
           'struct SCode { const char *name; char value; };',
           'const SResume g_Resume[] = {']
    out += ['\t{"%s", %s},' % (name, name) for name, _ in consts.resume]
    out += ['};', 'const SCode g_Codes[] = {']
    out += ['\t{"%s", %s},' % (name, name) for name, _ in consts.codes]
    out += ['};', '}', '',
            'int main()', '{',
            '\tfor (const SResume &r : g_Resume)',
            '\t\tstd::printf("%s=%d\\n", r.name, static_cast<int>(r.value));',
            '\tfor (const SCode &c : g_Codes)',
            '\t\tstd::printf("%s=%c\\n", c.name, c.value);',
            '\treturn 0;', '}', '']
    sys.stdout.write('\n'.join(out))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
