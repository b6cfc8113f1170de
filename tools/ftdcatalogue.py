"""Loader of the FTD field catalogue tables.

The tables live in source/ftd:
  typedefs.txt     the public member typedefs, one per line: name, kind and,
                   for a char array of bytes rather than text, "binary"
  fields/*.txt     the field types, one block each; the files are read in the
                   order of their names and the blocks in file order, which
                   together is the catalogue order

A field block:

  field CFTD<X>Field
    id          0x1001
    public      CPelkoFtdc<X>Field        (or "none": no public twin)
    body        6                         (body size on the wire, in bytes)
    description <text>                    (Unicode; stored as GB18030)
    member <name> <kind> <width> <typedef> [public reserve<N>]
    ...
  end

A member's kind is char, char[N], short, int or double; the width repeats the
size in bytes. The typedef is the public type of the member, or "-" in a
field type without public twin. A retired member carries "public reserve<N>",
its name in the public twin.

load() parses and validates everything and returns a Catalogue; it raises
CatalogueError with every problem found. Emitters work on the Catalogue only.
"""

import os
import re

# The catalogue's own counts; a table that does not give them is incomplete.
EXPECTED_FIELD_TYPES = 388
EXPECTED_PUBLIC_TYPES = 387
EXPECTED_TYPEDEFS = 800

# Field ids that more than one field type uses, with the types that may share
# them. Any other repeated id is an error in the tables.
SHARED_IDS = {
    0x4022: ('CFTDQrySecAgentTradeInfoField', 'CFTDUserSystemInfoField'),
}

# Limits of a descriptor (CFieldDescribe): table entries and array widths,
# each width including the terminating NUL.
MAX_MEMBER_COUNT = 100
MAX_MEMBER_NAME = 60
MAX_FIELD_NAME = 100
MAX_DESCRIPTION = 100
MAX_BODY = 65535

SCALAR_WIDTH = {'char': 1, 'short': 2, 'int': 4, 'double': 8}
TYPE_CODE = {'char': 'MT_STRING', 'array': 'MT_STRING', 'short': 'MT_SHORT',
             'int': 'MT_INT', 'double': 'MT_DOUBLE'}
KIND_RE = re.compile(r'^(?:(char|short|int|double)|char\[([1-9][0-9]*)\])$')
IDENT_RE = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
FIELD_RE = re.compile(r'^CFTD([A-Za-z0-9_]+)Field$')
TYPEDEF_RE = re.compile(r'^TPelkoFtdc[A-Za-z0-9_]+Type$')
RESERVE_RE = re.compile(r'^reserve([1-9][0-9]*)$')


class CatalogueError(Exception):
    def __init__(self, errors):
        Exception.__init__(self, '\n'.join(errors))
        self.errors = errors


def parse_kind(text):
    """Returns (kind, width) for 'char', 'char[N]', 'short', 'int', 'double';
    kind is 'array' for char[N]. None if the text is no kind."""
    m = KIND_RE.match(text)
    if not m:
        return None
    if m.group(2):
        return 'array', int(m.group(2))
    return m.group(1), SCALAR_WIDTH[m.group(1)]


class Typedef:
    def __init__(self, name, kind, width, where, binary=False):
        self.name = name
        self.kind = kind          # 'array', 'char', 'short', 'int', 'double'
        self.width = width
        self.where = where
        self.binary = binary      # a char array of bytes, not text

    def declaration(self):
        if self.kind == 'array':
            return 'typedef char %s[%d];' % (self.name, self.width)
        return 'typedef %s %s;' % (self.kind, self.name)


class Member:
    def __init__(self, name, kind, width, typedef_name, public_name, where):
        self.name = name
        self.kind = kind          # 'array', 'char', 'short', 'int', 'double'
        self.width = width
        self.typedef_name = typedef_name   # None for '-'
        self.typedef = None       # the Typedef, once resolved
        self.public_name = public_name     # name in the public twin
        self.retired = public_name != name
        self.where = where
        self.struct_offset = 0    # natural layout, filled by the loader
        self.stream_offset = 0

    @property
    def type_code(self):
        return TYPE_CODE[self.kind]

    @property
    def alignment(self):
        return 1 if self.kind == 'array' else self.width

    @property
    def is_text(self):
        """A char array holding text: it is received with a NUL in its last
        byte. Single chars and binary arrays are received as they came."""
        return self.kind == 'array' and not (self.typedef is not None and self.typedef.binary)

    @property
    def kind_text(self):
        return 'char[%d]' % self.width if self.kind == 'array' else self.kind

    def internal_declaration(self):
        """The member as the internal structure declares it."""
        if self.kind == 'array':
            return 'char %s[%d];' % (self.name, self.width)
        return '%s %s;' % (self.kind, self.name)

    def public_declaration(self):
        return '%s %s;' % (self.typedef_name, self.public_name)


class FieldType:
    def __init__(self, name, where):
        self.name = name            # CFTD<X>Field
        self.where = where
        self.field_id = None
        self.public_name = None     # CPelkoFtdc<X>Field, or None
        self.body = None            # stated body size
        self.description = None     # Unicode text
        self.members = []
        self.struct_size = 0        # natural layout, filled by the loader
        self.index = 0              # position in catalogue order
        self.public_given = False

    @property
    def short_name(self):
        """X of CFTD<X>Field."""
        return FIELD_RE.match(self.name).group(1)

    @property
    def has_public(self):
        return self.public_name is not None

    @property
    def description_bytes(self):
        return self.description.encode('gb18030')

    @property
    def stream_size(self):
        return sum(m.width for m in self.members)


class Catalogue:
    def __init__(self, field_types, typedefs, sources):
        self.field_types = field_types      # catalogue order
        self.typedefs = typedefs            # public header order
        self.sources = sources              # the files read
        self.by_name = {f.name: f for f in field_types}
        self.typedef_by_name = {t.name: t for t in typedefs}

    @property
    def public_types(self):
        return [f for f in self.field_types if f.has_public]


def _where(path, line):
    return '%s:%d' % (path, line)


def _read_lines(path, errors):
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        errors.append('%s: cannot read: %s' % (path, e))
        return []
    out = []
    for n, raw in enumerate(text.split('\n'), 1):
        line = raw.rstrip()
        if line.strip() and not line.lstrip().startswith('#'):
            out.append((n, line))
    return out


def _load_typedefs(path, errors):
    result = []
    seen = {}
    for n, line in _read_lines(path, errors):
        where = _where(path, n)
        words = line.split()
        binary = len(words) == 3 and words[2] == 'binary'
        if len(words) != 2 and not binary:
            errors.append('%s: expected "<typedef> <kind> [binary]"' % where)
            continue
        name, kind_text = words[:2]
        kind = parse_kind(kind_text)
        if not TYPEDEF_RE.match(name):
            errors.append('%s: bad typedef name %r' % (where, name))
            continue
        if kind is None:
            errors.append('%s: bad kind %r of %s' % (where, kind_text, name))
            continue
        if binary and kind[0] != 'array':
            errors.append('%s: only a char array can be binary, not %s' % (where, name))
            continue
        if name in seen:
            errors.append('%s: typedef %s repeated (first at %s)' % (where, name, seen[name]))
            continue
        seen[name] = where
        result.append(Typedef(name, kind[0], kind[1], where, binary))
    return result


def _parse_member(words, where, errors):
    # member <name> <kind> <width> <typedef> [public <name>]
    if len(words) not in (5, 7) or (len(words) == 7 and words[5] != 'public'):
        errors.append('%s: expected "member <name> <kind> <width> <typedef> [public <name>]"' % where)
        return None
    name, kind_text, width_text, typedef_name = words[1:5]
    public_name = words[6] if len(words) == 7 else name
    if not IDENT_RE.match(name) or not IDENT_RE.match(public_name):
        errors.append('%s: bad member name' % where)
        return None
    kind = parse_kind(kind_text)
    if kind is None:
        errors.append('%s: bad kind %r of member %s' % (where, kind_text, name))
        return None
    if not width_text.isdigit() or int(width_text) != kind[1]:
        errors.append('%s: member %s of kind %s has width %s, expected %d'
                      % (where, name, kind_text, width_text, kind[1]))
        return None
    return Member(name, kind[0], kind[1], None if typedef_name == '-' else typedef_name,
                  public_name, where)


def _load_fields(path, errors):
    result = []
    cur = None
    for n, line in _read_lines(path, errors):
        where = _where(path, n)
        words = line.split()
        key = words[0]
        if key == 'field':
            if cur is not None:
                errors.append('%s: field %s not closed by "end"' % (cur.where, cur.name))
            if len(words) != 2 or not FIELD_RE.match(words[1]):
                errors.append('%s: expected "field CFTD<X>Field"' % where)
                cur = None
                continue
            cur = FieldType(words[1], where)
            continue
        if cur is None:
            errors.append('%s: %r outside a field block' % (where, key))
            continue
        if key == 'end':
            result.append(cur)
            cur = None
        elif key == 'id':
            m = re.match(r'^0x([0-9A-Fa-f]+)$', words[1]) if len(words) == 2 else None
            if not m:
                errors.append('%s: expected "id 0x<hex>"' % where)
            else:
                cur.field_id = int(m.group(1), 16)
        elif key == 'public':
            if len(words) != 2:
                errors.append('%s: expected "public <name>" or "public none"' % where)
            else:
                cur.public_name = None if words[1] == 'none' else words[1]
                cur.public_given = True
        elif key == 'body':
            if len(words) != 2 or not words[1].isdigit():
                errors.append('%s: expected "body <bytes>"' % where)
            else:
                cur.body = int(words[1])
        elif key == 'description':
            text = line.strip()[len('description'):].strip()
            if not text:
                errors.append('%s: empty description' % where)
            cur.description = text
        elif key == 'member':
            m = _parse_member(words, where, errors)
            if m is not None:
                cur.members.append(m)
        else:
            errors.append('%s: unknown key %r' % (where, key))
    if cur is not None:
        errors.append('%s: field %s not closed by "end"' % (cur.where, cur.name))
    return result


def _layout(ft):
    """Natural alignment in declaration order, as the compiler lays out the
    structures (never packed)."""
    offset = 0
    stream = 0
    align = 1
    for m in ft.members:
        a = m.alignment
        offset = (offset + a - 1) // a * a
        m.struct_offset = offset
        m.stream_offset = stream
        offset += m.width
        stream += m.width
        align = max(align, a)
    ft.struct_size = (offset + align - 1) // align * align


def _validate_field(ft, typedefs, errors):
    w = ft.where
    x = ft.short_name
    for attr, key in (('field_id', 'id'), ('body', 'body'), ('description', 'description')):
        if getattr(ft, attr) is None:
            errors.append('%s: %s has no %s' % (w, ft.name, key))
    if not ft.public_given:
        errors.append('%s: %s has no "public" line' % (w, ft.name))
    if ft.field_id is not None and not 0 <= ft.field_id <= 0xFFFF:
        errors.append('%s: id 0x%X of %s does not fit 16 bits' % (w, ft.field_id, ft.name))
    if ft.public_name is not None and ft.public_name != 'CPelkoFtdc%sField' % x:
        errors.append('%s: public twin of %s must be CPelkoFtdc%sField, not %s'
                      % (w, ft.name, x, ft.public_name))
    if not ft.members:
        errors.append('%s: %s has no members' % (w, ft.name))
    if len(ft.members) > MAX_MEMBER_COUNT:
        errors.append('%s: %s has %d members, at most %d fit a descriptor'
                      % (w, ft.name, len(ft.members), MAX_MEMBER_COUNT))
    if len(ft.name) >= MAX_FIELD_NAME:
        errors.append('%s: name %s too long' % (w, ft.name))
    if ft.description is not None:
        try:
            data = ft.description.encode('gb18030')
        except UnicodeEncodeError as e:
            errors.append('%s: description of %s is not GB18030 text: %s' % (w, ft.name, e))
        else:
            if len(data) >= MAX_DESCRIPTION:
                errors.append('%s: description of %s is %d bytes, at most %d fit'
                              % (w, ft.name, len(data), MAX_DESCRIPTION - 1))
            if b'\0' in data:
                errors.append('%s: description of %s holds a NUL' % (w, ft.name))
    stream = ft.stream_size
    if ft.body is not None and stream != ft.body:
        errors.append('%s: members of %s add up to %d bytes, the stated body is %d'
                      % (w, ft.name, stream, ft.body))
    if stream > MAX_BODY:
        errors.append('%s: body of %s exceeds 16 bits' % (w, ft.name))

    names = {}
    public_names = {}
    retired = 0
    for i, m in enumerate(ft.members):
        if m.name in names:
            errors.append('%s: member %s repeated in %s' % (m.where, m.name, ft.name))
        names[m.name] = i
        if m.public_name in public_names:
            errors.append('%s: public name %s repeated in %s' % (m.where, m.public_name, ft.name))
        public_names[m.public_name] = i
        if len(m.name) >= MAX_MEMBER_NAME:
            errors.append('%s: member name %s too long' % (m.where, m.name))
        if m.retired:
            retired += 1
            r = RESERVE_RE.match(m.public_name)
            if not r or int(r.group(1)) != retired:
                errors.append('%s: retired member %s of %s must be public reserve%d, not %s'
                              % (m.where, m.name, ft.name, retired, m.public_name))
            if not m.name.startswith('Old') or len(m.name) == 3:
                errors.append('%s: retired member %s of %s must be named Old<Name>'
                              % (m.where, m.name, ft.name))
            if not ft.has_public:
                errors.append('%s: %s has no public twin, so no public member name'
                              % (m.where, ft.name))
        elif RESERVE_RE.match(m.name):
            errors.append('%s: member %s of %s looks retired but has no public marker'
                          % (m.where, m.name, ft.name))
        # typedef
        if m.typedef_name is None:
            if ft.has_public:
                errors.append('%s: member %s of %s needs a public typedef'
                              % (m.where, m.name, ft.name))
            continue
        td = typedefs.get(m.typedef_name)
        if td is None:
            errors.append('%s: member %s of %s names the unknown typedef %s'
                          % (m.where, m.name, ft.name, m.typedef_name))
            continue
        if td.kind != m.kind or td.width != m.width:
            errors.append('%s: member %s of %s is %s, its typedef %s is %s'
                          % (m.where, m.name, ft.name, m.kind_text, td.name,
                             'char[%d]' % td.width if td.kind == 'array' else td.kind))
            continue
        m.typedef = td
    # Each retired member is replaced by a wider member of its name without
    # "Old", later in the same structure.
    for i, m in enumerate(ft.members):
        if not m.retired:
            continue
        j = names.get(m.name[3:])
        if j is None or j < i or ft.members[j].width <= m.width:
            errors.append('%s: retired member %s of %s has no wider %s after it'
                          % (m.where, m.name, ft.name, m.name[3:]))
    _layout(ft)


def load(data_dir):
    errors = []
    typedef_path = os.path.join(data_dir, 'typedefs.txt')
    fields_dir = os.path.join(data_dir, 'fields')
    typedefs = _load_typedefs(typedef_path, errors)
    try:
        field_files = sorted(os.path.join(fields_dir, f) for f in os.listdir(fields_dir)
                             if f.endswith('.txt'))
    except OSError as e:
        errors.append('%s: cannot list: %s' % (fields_dir, e))
        field_files = []
    field_types = []
    for path in field_files:
        field_types.extend(_load_fields(path, errors))

    td_by_name = {t.name: t for t in typedefs}
    seen = {}
    by_id = {}
    for i, ft in enumerate(field_types):
        ft.index = i
        if ft.name in seen:
            errors.append('%s: field type %s repeated (first at %s)' % (ft.where, ft.name, seen[ft.name]))
        seen[ft.name] = ft.where
        _validate_field(ft, td_by_name, errors)
        if ft.field_id is not None:
            by_id.setdefault(ft.field_id, []).append(ft.name)
    for fid, names in sorted(by_id.items()):
        if len(names) > 1 and tuple(sorted(names)) != tuple(sorted(SHARED_IDS.get(fid, ()))):
            errors.append('id 0x%04X is used by %s' % (fid, ', '.join(names)))
    for fid, names in SHARED_IDS.items():
        if sorted(by_id.get(fid, [])) != sorted(names):
            errors.append('id 0x%04X must be shared by exactly %s' % (fid, ' and '.join(names)))

    n_public = sum(1 for f in field_types if f.has_public)
    for what, got, want in (('field types', len(field_types), EXPECTED_FIELD_TYPES),
                            ('public structures', n_public, EXPECTED_PUBLIC_TYPES),
                            ('typedefs', len(typedefs), EXPECTED_TYPEDEFS)):
        if got != want:
            errors.append('the tables give %d %s, the catalogue has %d' % (got, what, want))
    if errors:
        raise CatalogueError(errors)
    return Catalogue(field_types, typedefs, [typedef_path] + field_files)
