"""Loader of the user API tables: operations, requests, callbacks and the
incoming transaction ids.

The tables live in source/userapi/tables:
  operations.txt   slots 0 to 18 of CPelkoFtdcUserApi: slot and declaration
  requests.txt     slots 19 to 357: slot, operation, transaction id, queue,
                   record types (the transfer header first where there are two)
  callbacks.txt    the slots of CPelkoFtdcUserSpi: slot, callback, record type
  incoming.txt     the transaction ids the dispatcher accepts: id, kind,
                   callback or engine operation, record twin read

load(data_dir, catalogue) parses and validates them against each other and
against the field catalogue and returns a UserApi; it raises
ftdcatalogue.CatalogueError with every problem found, each "file:line: ...".
"""

import os
import re

from ftdcatalogue import CatalogueError

EXPECTED_OPERATIONS = 19
EXPECTED_REQUESTS = 339
EXPECTED_ENGINE_REQUESTS = 5
EXPECTED_CALLBACKS = 407
EXPECTED_INCOMING = 406

# Requests whose answer id is not the request id plus one.
SPECIAL_ANSWERS = {
    0x401D: 0x401F,
    0x609E: 0x60A0,
    0x60DF: 0x60F0,
    0x6280: 0x628A,
    0x8069: 0x8070,
}
# Requests the front answers with no id of the dispatcher's.
UNANSWERED = ('ReqUserLoginWithCaptcha', 'ReqUserLoginWithText', 'ReqUserLoginWithOTP',
              'ReqUserLoginSC')
# The query operations that bypass the query window and limit.
UNLIMITED_QUERIES = ('ReqQryMaxOrderVolume', 'ReqQryMaxOrderVolumeWithPrice')
TRANSFER_HEADER = 'CPelkoFtdcTransferHeaderField'

# Queue of a request: the engine operation that queues its package.
QUEUES = {
    'dialog': 'RequestToDialogFlow',
    'query': 'RequestToQueryFlow',
    'query-nolimit': 'RequestToQueryFlowWithOutFreqLimit',
    'engine': None,
}
# Operations of the engine that the dispatcher hands a package to.
ENGINE_OPERATIONS = ('OnRspUserLogin', 'OnRspUserPasswordUpdate', 'OnRspAuthenticate',
                     'OnIntlRtnDissemination', 'OnIntlRtnDepthMarketData')
KINDS = ('rsp', 'errrtn', 'rtn', 'store', 'error', 'engine', 'none')
# Callbacks made by the engine or by nobody: no incoming id selects them.
NOT_DISPATCHED = ('OnFrontConnected', 'OnFrontDisconnected', 'OnHeartBeatWarning',
                  'OnRspAuthenticate', 'OnRspUserLogin', 'OnRspUserPasswordUpdate',
                  'OnRspVerifyApiKey')
# Callbacks without a record and their parameters.
PLAIN_CALLBACKS = {
    'OnFrontConnected': '',
    'OnFrontDisconnected': 'int nReason',
    'OnHeartBeatWarning': 'int nTimeLapse',
    'OnRspError': 'CPelkoFtdcRspInfoField *pRspInfo, int requestId, bool isLast',
    'OnRspVerifyApiKey': 'CPelkoFtdcRspInfoField *pRspInfo, int requestId, bool isLast',
}
# A request package's content room; every request must fit it with room left.
REQUEST_CONTENT = 4000

IDENT_RE = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
PUBLIC_RE = re.compile(r'^CPelkoFtdc([A-Za-z0-9_]+)Field$')
HEX_RE = re.compile(r'^0x([0-9A-Fa-f]+)$')
DECL_RE = re.compile(r'^(.*?[\s*])([A-Za-z_][A-Za-z0-9_]*)\((.*)\)$')


def twin_of(public_name):
    return 'CFTD%sField' % PUBLIC_RE.match(public_name).group(1)


def param_name(public_name):
    return 'p' + PUBLIC_RE.match(public_name).group(1)


class Operation:
    """One of slots 0 to 18."""
    def __init__(self, slot, result, name, params, where):
        self.slot = slot
        self.result = result
        self.name = name
        self.params = params
        self.where = where

    def declaration(self):
        return '%s%s(%s)' % (self.result, self.name, self.params)


class Request:
    def __init__(self, slot, name, tid, queue, records, where):
        self.slot = slot
        self.name = name
        self.tid = tid
        self.queue = queue            # key of QUEUES
        self.records = records        # public record types, header first
        self.where = where
        self.twins = []               # FieldType of each record, once resolved

    @property
    def is_engine(self):
        return self.queue == 'engine'

    @property
    def queue_operation(self):
        return QUEUES[self.queue]

    @property
    def answer_id(self):
        return SPECIAL_ANSWERS.get(self.tid, self.tid + 1)

    def params(self):
        return ', '.join(['%s *%s' % (r, param_name(r)) for r in self.records] + ['int requestId'])

    def declaration(self):
        return 'int %s(%s)' % (self.name, self.params())


class Callback:
    def __init__(self, slot, name, record, where):
        self.slot = slot
        self.name = name
        self.record = record          # public record type or None
        self.where = where
        self.twin = None

    @property
    def kind(self):
        if self.name in PLAIN_CALLBACKS:
            return 'plain'
        if self.name.startswith('OnErrRtn'):
            return 'errrtn'
        if self.name.startswith('OnRtn'):
            return 'rtn'
        if self.name.startswith('OnRsp'):
            return 'rsp'
        return None

    def params(self):
        if self.name in PLAIN_CALLBACKS:
            return PLAIN_CALLBACKS[self.name]
        rec = '%s *%s' % (self.record, param_name(self.record))
        if self.kind == 'rtn':
            return rec
        if self.kind == 'errrtn':
            return rec + ', CPelkoFtdcRspInfoField *pRspInfo'
        return rec + ', CPelkoFtdcRspInfoField *pRspInfo, int requestId, bool isLast'

    def declaration(self):
        return 'void %s(%s)' % (self.name, self.params())


class Incoming:
    def __init__(self, tid, kind, name, twin_name, where):
        self.tid = tid
        self.kind = kind
        self.name = name              # callback or engine operation, None for none
        self.twin_name = twin_name    # None for '-'
        self.where = where
        self.callback = None
        self.twin = None


class UserApi:
    def __init__(self, operations, requests, callbacks, incoming, sources):
        self.operations = operations
        self.requests = requests
        self.callbacks = callbacks
        self.incoming = incoming
        self.sources = sources
        self.callback_by_name = {c.name: c for c in callbacks}

    @property
    def builders(self):
        return [r for r in self.requests if not r.is_engine]

    @property
    def handled(self):
        """Incoming ids with a handler of the catalogue's own."""
        return [i for i in self.incoming if i.kind in ('rsp', 'errrtn', 'rtn', 'store', 'error')]


def _read_rows(path, errors):
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        errors.append('%s: cannot read: %s' % (path, e))
        return []
    out = []
    for n, raw in enumerate(text.split('\n'), 1):
        line = raw.strip()
        if line and not line.startswith('#'):
            out.append(('%s:%d' % (path, n), line))
    return out


def _int(text):
    return int(text) if text.isdigit() else None


def _hex(text):
    m = HEX_RE.match(text)
    return int(m.group(1), 16) if m else None


def _public(name, where, what, cat, errors):
    """The field type of a public record type, or None with an error."""
    if not PUBLIC_RE.match(name):
        errors.append('%s: %s %r is no public record type' % (where, what, name))
        return None
    ft = cat.by_name.get(twin_of(name))
    if ft is None or ft.public_name != name:
        errors.append('%s: %s %s is not in the field catalogue' % (where, what, name))
        return None
    return ft


def _check_slots(items, first, where_file, what, errors):
    for i, it in enumerate(items):
        if it.slot != first + i:
            errors.append('%s: %s %s has slot %d, expected %d (slots are contiguous)'
                          % (it.where, what, it.name, it.slot, first + i))
            return
    if not items:
        errors.append('%s: no %s' % (where_file, what))


def _unique(items, key, what, errors):
    seen = {}
    for it in items:
        k = key(it)
        if k in seen:
            errors.append('%s: %s repeated (first at %s)' % (it.where, what(it), seen[k]))
        else:
            seen[k] = it.where
    return seen


def _load_operations(path, errors):
    result = []
    for where, line in _read_rows(path, errors):
        words = line.split(None, 1)
        slot = _int(words[0])
        m = DECL_RE.match(words[1].strip()) if len(words) == 2 else None
        if slot is None or m is None:
            errors.append('%s: expected "<slot> <result> <name>(<parameters>)"' % where)
            continue
        result.append(Operation(slot, m.group(1), m.group(2), m.group(3), where))
    return result


def _load_requests(path, cat, errors):
    result = []
    for where, line in _read_rows(path, errors):
        w = line.split()
        if len(w) < 5:
            errors.append('%s: expected "<slot> <operation> <id> <queue> <record>..."' % where)
            continue
        slot, name, tid = _int(w[0]), w[1], _hex(w[2])
        if slot is None:
            errors.append('%s: bad slot %r' % (where, w[0]))
            continue
        if not IDENT_RE.match(name) or not name.startswith('Req'):
            errors.append('%s: bad operation name %r' % (where, name))
            continue
        if tid is None or tid > 0xFFFFFFFF:
            errors.append('%s: bad transaction id %r of %s' % (where, w[2], name))
            continue
        if w[3] not in QUEUES:
            errors.append('%s: unknown queue %r of %s' % (where, w[3], name))
            continue
        req = Request(slot, name, tid, w[3], w[4:], where)
        ok = True
        for r in req.records:
            ft = _public(r, where, 'record type of %s,' % name, cat, errors)
            ok = ok and ft is not None
            req.twins.append(ft)
        if not ok:
            continue
        if len(req.records) > 2 or (len(req.records) == 2 and req.records[0] != TRANSFER_HEADER):
            errors.append('%s: %s takes one record, or the transfer header and one record'
                          % (where, name))
            continue
        size = sum(4 + ft.body for ft in req.twins)
        if size >= REQUEST_CONTENT:
            errors.append('%s: the fields of %s take %d bytes, a request package holds %d'
                          % (where, name, size, REQUEST_CONTENT))
        result.append(req)
    return result


def _load_callbacks(path, cat, errors):
    result = []
    for where, line in _read_rows(path, errors):
        w = line.split()
        if len(w) != 3 or _int(w[0]) is None or not IDENT_RE.match(w[1]):
            errors.append('%s: expected "<slot> <callback> <record type or ->"' % where)
            continue
        cb = Callback(int(w[0]), w[1], None if w[2] == '-' else w[2], where)
        if cb.kind is None:
            errors.append('%s: %s is no callback name (OnRsp, OnRtn, OnErrRtn or a fixed one)'
                          % (where, cb.name))
            continue
        if (cb.kind == 'plain') != (cb.record is None):
            errors.append('%s: %s %s' % (where, cb.name, 'takes no record' if cb.kind == 'plain'
                                         else 'needs a record type'))
            continue
        if cb.record is not None:
            cb.twin = _public(cb.record, where, 'record type of %s,' % cb.name, cat, errors)
            if cb.twin is None:
                continue
        result.append(cb)
    return result


def _load_incoming(path, cat, errors):
    result = []
    for where, line in _read_rows(path, errors):
        w = line.split()
        if len(w) != 4:
            errors.append('%s: expected "<id> <kind> <callback or -> <record twin or ->"' % where)
            continue
        tid = _hex(w[0])
        if tid is None or tid > 0xFFFFFFFF:
            errors.append('%s: bad transaction id %r' % (where, w[0]))
            continue
        if w[1] not in KINDS:
            errors.append('%s: unknown kind %r of 0x%X' % (where, w[1], tid))
            continue
        inc = Incoming(tid, w[1], None if w[2] == '-' else w[2],
                       None if w[3] == '-' else w[3], where)
        if inc.twin_name is not None:
            inc.twin = cat.by_name.get(inc.twin_name)
            if inc.twin is None:
                errors.append('%s: field type %s of 0x%X is not in the field catalogue'
                              % (where, inc.twin_name, tid))
                continue
        result.append(inc)
    return result


def _validate_incoming(inc, cbs, errors):
    w, k = inc.where, inc.kind
    tag = '0x%X' % inc.tid
    needs_twin = k in ('rsp', 'errrtn', 'rtn', 'store')
    if k == 'none':
        if inc.name is not None or inc.twin is not None:
            errors.append('%s: %s of kind none names nothing' % (w, tag))
        return
    if inc.name is None:
        errors.append('%s: %s of kind %s names no callback or operation' % (w, tag, k))
        return
    if k == 'engine':
        if inc.name not in ENGINE_OPERATIONS:
            errors.append('%s: %s names %s, which is no engine operation (%s)'
                          % (w, tag, inc.name, ', '.join(ENGINE_OPERATIONS)))
        if inc.twin is not None:
            errors.append('%s: %s goes to the engine and reads no record here' % (w, tag))
        return
    cb = cbs.get(inc.name)
    if cb is None:
        errors.append('%s: %s names the unknown callback %s' % (w, tag, inc.name))
        return
    inc.callback = cb
    want = {'rsp': 'rsp', 'errrtn': 'errrtn', 'rtn': 'rtn', 'store': 'rtn', 'error': 'plain'}[k]
    if cb.kind != want or (k == 'error' and cb.name != 'OnRspError'):
        errors.append('%s: %s of kind %s cannot call %s' % (w, tag, k, cb.name))
        return
    if k == 'store' and cb.name != 'OnRtnDepthMarketData':
        errors.append('%s: %s: only OnRtnDepthMarketData passes the store' % (w, tag))
    if needs_twin:
        if inc.twin is None:
            errors.append('%s: %s needs the record twin of %s' % (w, tag, cb.name))
        elif cb.twin is not inc.twin:
            errors.append('%s: %s reads %s, but %s takes %s (twin %s)'
                          % (w, tag, inc.twin.name, cb.name, cb.record, cb.twin.name))
    elif inc.twin is not None:
        errors.append('%s: %s reads no record' % (w, tag))


def load(data_dir, cat):
    errors = []
    paths = [os.path.join(data_dir, n) for n in
             ('operations.txt', 'requests.txt', 'callbacks.txt', 'incoming.txt')]
    ops = _load_operations(paths[0], errors)
    reqs = _load_requests(paths[1], cat, errors)
    cbs = _load_callbacks(paths[2], cat, errors)
    incs = _load_incoming(paths[3], cat, errors)

    _check_slots(ops, 0, paths[0], 'operation', errors)
    _check_slots(reqs, len(ops), paths[1], 'request', errors)
    _check_slots(cbs, 0, paths[2], 'callback', errors)
    _unique(ops + reqs, lambda x: x.name, lambda x: 'operation %s' % x.name, errors)
    _unique(reqs, lambda x: x.tid, lambda x: 'transaction id 0x%X of %s' % (x.tid, x.name), errors)
    _unique(cbs, lambda x: x.name, lambda x: 'callback %s' % x.name, errors)
    _unique(incs, lambda x: x.tid, lambda x: 'incoming id 0x%X' % x.tid, errors)
    for a, b in zip(incs, incs[1:]):
        if b.tid < a.tid:
            errors.append('%s: 0x%X follows 0x%X: the ids are in increasing order'
                          % (b.where, b.tid, a.tid))

    # Queue rule: queries go through the query window, but two; every other
    # request to the dialog flow (the engine's own aside).
    for r in reqs:
        if r.is_engine:
            continue
        if r.name in UNLIMITED_QUERIES:
            want = 'query-nolimit'
        elif r.name.startswith('ReqQry'):
            want = 'query'
        else:
            want = 'dialog'
        if r.queue != want:
            errors.append('%s: %s is queued by %s, expected %s' % (r.where, r.name, r.queue, want))
        if (r.name in ('ReqTransferBankToFuture', 'ReqTransferFutureToBank',
                       'ReqTransferQryBank', 'ReqTransferQryDetail')) != (len(r.records) == 2):
            errors.append('%s: only the four transfer requests take the transfer header'
                          % r.where)

    cb_by_name = {c.name: c for c in cbs}
    for inc in incs:
        _validate_incoming(inc, cb_by_name, errors)
    # Every dispatched callback belongs to exactly one id.
    owner = {}
    for inc in incs:
        if inc.callback is not None:
            if inc.callback.name in owner:
                errors.append('%s: %s is already called for 0x%X (%s)'
                              % (inc.where, inc.callback.name, owner[inc.callback.name].tid,
                                 owner[inc.callback.name].where))
            else:
                owner[inc.callback.name] = inc
    for cb in cbs:
        if cb.name in NOT_DISPATCHED:
            if cb.name in owner:
                errors.append('%s: %s is made by the engine, no incoming id calls it'
                              % (owner[cb.name].where, cb.name))
        elif cb.name not in owner:
            errors.append('%s: no incoming id calls %s' % (cb.where, cb.name))

    # Answers: each request's answer id carries OnRsp<Op> (the engine's
    # operation of that name for the three engine answers).
    by_tid = {i.tid: i for i in incs}
    for tid in SPECIAL_ANSWERS:
        if not any(r.tid == tid for r in reqs):
            errors.append('%s: no request has the id 0x%X of a special answer' % (paths[1], tid))
    for r in reqs:
        if r.name in UNANSWERED:
            if r.tid + 1 in by_tid and by_tid[r.tid + 1].name == 'OnRsp' + r.name[3:]:
                errors.append('%s: %s has no answer id' % (r.where, r.name))
            continue
        inc = by_tid.get(r.answer_id)
        want = 'OnRsp' + r.name[3:]
        if inc is None:
            errors.append('%s: no incoming id 0x%X answers %s (0x%X)'
                          % (r.where, r.answer_id, r.name, r.tid))
        elif inc.name != want:
            errors.append('%s: 0x%X answers %s (0x%X) and must call %s, not %s'
                          % (inc.where, inc.tid, r.name, r.tid, want, inc.name))

    for what, got, want in (('operations ahead of the requests', len(ops), EXPECTED_OPERATIONS),
                            ('requests', len(reqs), EXPECTED_REQUESTS),
                            ('engine requests', sum(1 for r in reqs if r.is_engine),
                             EXPECTED_ENGINE_REQUESTS),
                            ('callbacks', len(cbs), EXPECTED_CALLBACKS),
                            ('incoming ids', len(incs), EXPECTED_INCOMING)):
        if got != want:
            errors.append('%s: the tables give %d %s, the interface has %d'
                          % (data_dir, got, what, want))
    if errors:
        raise CatalogueError(errors)
    return UserApi(ops, reqs, cbs, incs, paths)
