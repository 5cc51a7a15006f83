"""The include check: every source may include only headers of libraries
its own target links, directly or through what those link, and a library
that ARCHITECTURE.md names as free of Qt links no Qt.

All of src/ is on every target's include path, so the compiler lets any
source include any header; a header of a library that is not linked builds
as long as what it uses happens to be inline, and breaks the layering
unseen. This reads the link lists that cmake/Layering.cmake writes at
configure time and the #include lines of the sources:

- a header under src/ belongs to the library whose folder is the longest
  prefix of its path (src/pdf/gui to px_pdf_gui, src/pdf to px_pdf);
- an include is resolved as the compiler resolves it, whatever its
  spelling: "..." first beside the including file (so "../x/y.h" and a
  name of the same folder count too), then, like <...>, on the include path
  src/; a name found in neither (a generated header) is taken as src/ +
  the name;
- a source listed by a target is checked against that target's links
  (src/app/main.cpp against the program's, not px_app's); a header under a
  library's folder against the library's;
- generated sources are not in the lists, and are not read;
- a target may read a library's headers without linking it only when its
  PX_HEADERS_OF property names that library.

Usage: check_layering.py --root DIR --links FILE [--doc FILE]
Prints one line per fault and ends with 1 when there is one, else 0.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
HEADER_SUFFIXES = ('.h', '.hpp', '.inc')
# Qt's own headers, as they are included here: <QString>, <QtCore/QString>.
QT_HEADER = re.compile(r'^(Q[A-Z]\w*|Qt\w*/.*)$')


def is_qt(item):
    return item.startswith(('Qt6::', 'Qt5::', 'Qt::'))


def strip_genex(item):
    """The target inside $<LINK_ONLY:x> and the like; None for other expressions."""
    if not item.startswith('$<'):
        return item
    m = re.match(r'^\$<(?:LINK_ONLY|BUILD_INTERFACE):([^$<>]+)>$', item)
    return m.group(1) if m else None


class Layering:
    def __init__(self, links_file):
        self.libraries = {}   # folder relative to the root -> library
        self.kinds = {}       # target -> 'library' or 'program'
        self.links = {}       # target -> [items]
        self.sources = {}     # target -> [paths relative to the root]
        self.headers = {}     # target -> libraries whose headers it reads without linking them
        with open(links_file, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                line = line.strip()
                if not line or line.startswith('#'):
                    continue
                parts = line.split(' ', 2)
                if len(parts) != 3:
                    raise ValueError(f'{links_file}:{number}: cannot read "{line}"')
                kind, target, value = parts
                if kind in ('library', 'program'):
                    self.kinds[target] = kind
                    self.links.setdefault(target, [])
                    self.sources.setdefault(target, [])
                    # Headers are ours under src/ only: elsewhere (tests/,
                    # tools/) a folder's headers belong to its programs.
                    if kind == 'library' and (value + '/').startswith('src/'):
                        self.libraries[value] = target
                elif kind == 'link':
                    item = strip_genex(value)
                    if item:
                        self.links.setdefault(target, []).append(item)
                elif kind == 'headers':
                    self.headers.setdefault(target, []).append(value)
                elif kind == 'source':
                    self.sources.setdefault(target, []).append(value)
                else:
                    raise ValueError(f'{links_file}:{number}: unknown kind "{kind}"')

    def library_of(self, path):
        """The library whose folder is the longest prefix of path (relative
        to the root, with forward slashes), or None."""
        folder = os.path.dirname(path)
        while True:
            if folder in self.libraries:
                return self.libraries[folder]
            if not folder or folder == '.':
                return None
            folder = os.path.dirname(folder)

    def reach(self, target):
        """What the target links, directly or through its links' links:
        {item: the target through which it was reached first}."""
        seen = {target: None}
        queue = [target]
        while queue:
            current = queue.pop(0)
            for item in self.links.get(current, []):
                if item not in seen:
                    seen[item] = current
                    if item in self.kinds:
                        queue.append(item)
        return seen

    @staticmethod
    def chain(seen, item):
        path = [item]
        while seen[path[-1]] is not None:
            path.append(seen[path[-1]])
        return ' -> '.join(reversed(path))


def qt_free_libraries(doc):
    """The libraries ARCHITECTURE.md names in its sentence on not linking Qt."""
    with open(doc, encoding='utf-8') as f:
        text = ' '.join(f.read().split())
    names = []
    found = False
    for sentence in re.split(r'(?<=\.)\s+', text):
        if re.search(r'\bdo(?:es)? not link Qt\b', sentence):
            found = True
            names += re.findall(r'`(px_\w+)`', sentence)
    return found, names


def resolve(root, path, kind, name):
    """The path relative to the root of the file that the include names, as
    the compiler finds it: a "..." name beside the including file first,
    then any name under src/ (the include path every target shares). A name
    found nowhere under the root is taken as src/ + the name, for the
    headers the build generates into a folder of its own."""
    candidates = []
    if kind == '"':
        candidates.append(os.path.join(os.path.dirname(path), name))
    candidates.append(os.path.join('src', name))
    for candidate in candidates:
        candidate = os.path.normpath(candidate).replace(os.sep, '/')
        if not candidate.startswith('../') and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    fallback = os.path.normpath(os.path.join('src', name)).replace(os.sep, '/')
    return None if fallback.startswith('../') else fallback


def include_lines(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def check(root, links_file, doc=None):
    faults = []
    layering = Layering(links_file)
    reach = {t: layering.reach(t) for t in layering.kinds}

    qt_free = set()
    if doc is not None:
        found, names = qt_free_libraries(doc)
        if not found or not names:
            faults.append(f'{os.path.basename(doc)}: no sentence names the libraries that do not link Qt')
        for name in names:
            if layering.kinds.get(name) != 'library':
                faults.append(f'{os.path.basename(doc)}: {name} is named as free of Qt, but there is no such library')
                continue
            qt_free.add(name)
            for item in reach[name]:
                if is_qt(item):
                    faults.append(f'{name} is documented as free of Qt but links {item} '
                                  f'({Layering.chain(reach[name], item)})')
                    break

    def check_file(path, target):
        full = os.path.join(root, path)
        for number, kind, name in include_lines(full):
            if kind == '<' and target in qt_free and QT_HEADER.match(name):
                faults.append(f'{path}:{number}: {target} includes Qt\'s <{name}>, '
                              f'but is documented as free of Qt')
                continue
            header = resolve(root, path, kind, name)
            owner = layering.library_of(header) if header else None
            if (owner is None or owner == target or owner in reach[target]
                    or owner in layering.headers.get(target, [])):
                continue
            spelled = f'<{name}>' if kind == '<' else f'"{name}"'
            if header != 'src/' + name:
                spelled += f' ({header})'
            faults.append(f'{path}:{number}: {target} includes {spelled} of {owner}, which it does not link')

    checked = set()
    for target, sources in sorted(layering.sources.items()):
        for path in sources:
            if not os.path.isfile(os.path.join(root, path)):
                faults.append(f'{path}: listed as a source of {target} but missing (configure again)')
                continue
            check_file(path, target)
            checked.add(path)
    for folder, library in sorted(layering.libraries.items()):
        base = os.path.join(root, folder)
        for directory, _, files in os.walk(base):
            for name in sorted(files):
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, '/')
                if (name.endswith(HEADER_SUFFIXES) and path not in checked
                        and layering.library_of(path) == library):
                    check_file(path, library)
                    checked.add(path)
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description='Checks that every source includes only headers of what it links.')
    parser.add_argument('--root', required=True, help='the source tree')
    parser.add_argument('--links', required=True, help='the link lists cmake/Layering.cmake writes')
    parser.add_argument('--doc', help='ARCHITECTURE.md, whose libraries named free of Qt must not link it')
    args = parser.parse_args(argv)
    faults = check(args.root, args.links, args.doc)
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} layering fault(s)')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
