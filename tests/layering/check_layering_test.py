"""The include check's own test: on a temporary copy of the tree (src/, the
sources the link lists name, ARCHITECTURE.md and the link lists) it passes
as the tree is, and fails once an include or a link breaks the layering.

Usage: check_layering_test.py --root DIR --links FILE --doc FILE
"""

import argparse
import io
import os
import re
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

ARGS = None


class CheckLayering(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='px-layering-')
        self.addCleanup(shutil.rmtree, self.dir)
        self.root = os.path.join(self.dir, 'tree')
        shutil.copytree(os.path.join(ARGS.root, 'src'), os.path.join(self.root, 'src'))
        self.links = os.path.join(self.dir, 'layering.txt')
        shutil.copyfile(ARGS.links, self.links)
        self.doc = os.path.join(self.root, 'ARCHITECTURE.md')
        shutil.copyfile(ARGS.doc, self.doc)
        self.layering = check_layering.Layering(self.links)
        for sources in self.layering.sources.values():
            for path in sources:
                target = os.path.join(self.root, path)
                if not os.path.exists(target):
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copyfile(os.path.join(ARGS.root, path), target)

    def faults(self):
        return check_layering.check(self.root, self.links, self.doc)

    def source_of(self, target):
        """A source of the target that is a .cpp file."""
        return next(p for p in self.layering.sources[target] if p.endswith('.cpp'))

    def plant(self, path, line):
        with open(os.path.join(self.root, path), 'a', encoding='utf-8') as f:
            f.write(line + '\n')

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(self.faults(), [])

    def test_planted_includes_fail(self):
        # (the file's library or program, the planted header, its library)
        cases = [
            ('px_data', 'platform/gui/Graphics.h', 'px_gui'),
            ('px_pdf', 'platform/gui/Graphics.h', 'px_gui'),
            # The longest prefix: pdf/gui is not px_pdf's, device/scalesim not px_device's.
            ('px_pdf', 'pdf/gui/UnitPDFCanvas.h', 'px_pdf_gui'),
            ('px_device', 'device/scalesim/SimulatedScale.h', 'px_scalesim'),
            ('px_ui_png', 'ui/framework/PNGBitmapAdapter.h', 'px_ui_framework'),
            # A library never includes one above it.
            ('px_core', 'data/UnitDataSet.h', 'px_data'),
            # A program is checked against its own links, not its folder's library's.
            ('pxtool', 'app/UnitData.h', 'px_app'),
        ]
        for target, header, owner in cases:
            with self.subTest(target=target, header=header):
                self.setUp()
                path = self.source_of(target)
                self.plant(path, f'#include "{header}"')
                faults = self.faults()
                self.assertEqual(len(faults), 1, faults)
                self.assertRegex(faults[0], '^' + re.escape(path) + r':\d+: ' + target +
                                 f' includes "{re.escape(header)}" of {owner}, which it does not link$')

    def test_includes_of_every_spelling_are_resolved(self):
        # The compiler finds a header under src/ through <...> on the include
        # path, and a "..." name beside the including file first: both
        # build, so both must be checked. px_data does not link px_serial;
        # px_pdf does not link px_pdf_gui, whose folder lies inside its own.
        pdf = self.source_of('px_pdf')
        cases = [
            ('src/data/UnitCrc.cpp', '<platform/serial/SerialPort.h>', 'px_data', 'px_serial', ''),
            ('src/data/UnitCrc.cpp', '"../platform/serial/SerialPort.h"', 'px_data', 'px_serial',
             ' (src/platform/serial/SerialPort.h)'),
            (pdf, '"gui/UnitPDFCanvas.h"', 'px_pdf', 'px_pdf_gui', ' (src/pdf/gui/UnitPDFCanvas.h)'),
        ]
        for path, spelled, target, owner, resolved in cases:
            with self.subTest(path=path, include=spelled):
                self.setUp()
                self.plant(path, '#include ' + spelled)
                with open(os.path.join(self.root, path), encoding='utf-8') as f:
                    line = sum(1 for _ in f)
                self.assertEqual(self.faults(), [f'{path}:{line}: {target} includes {spelled}{resolved} '
                                                 f'of {owner}, which it does not link'])

    def test_a_planted_include_in_a_header_fails(self):
        path = 'src/ui/png/UnitPNG.h'
        self.plant(path, '#include "platform/gui/Graphics.h"')
        faults = self.faults()
        self.assertEqual(len(faults), 1, faults)
        self.assertTrue(faults[0].startswith(path + ':'), faults)

    def test_headers_read_without_a_link_only_of_the_declared_library(self):
        # The stand-in client libraries read the client layer's entry point
        # list (PX_HEADERS_OF px_dbclient), and nothing else of ours.
        self.assertEqual(self.layering.headers['px_dbclient_stub_full'], ['px_dbclient'])
        path = self.layering.sources['px_dbclient_stub_full'][0]
        self.plant(path, '#include "platform/core/Types.h"')
        faults = self.faults()
        self.assertEqual(sorted(f.split(': ', 1)[1] for f in faults),
                         [f'{stub} includes "platform/core/Types.h" of px_core, which it does not link'
                          for stub in ('px_dbclient_stub_full', 'px_dbclient_stub_missing')], faults)

    def test_includes_through_links_links_pass(self):
        # px_pdf_gui links px_pdf, which links px_data; main.cpp's program
        # links px_scalesim, which px_app does not.
        self.plant(self.source_of('px_pdf_gui'), '#include "data/UnitDataSet.h"')
        self.plant('src/app/main.cpp', '#include "device/scalesim/SimulatedScale.h"')
        self.assertEqual(self.faults(), [])

    def test_qt_in_a_library_documented_free_of_it_fails(self):
        with open(self.links, 'a', encoding='utf-8') as f:
            f.write('link px_serial px_gui\n')
        faults = self.faults()
        self.assertEqual(len(faults), 1, faults)
        self.assertRegex(faults[0], r'^px_serial is documented as free of Qt but links Qt6::\w+ '
                                    r'\(px_serial -> px_gui -> Qt6::\w+\)$')

    def test_a_qt_header_in_a_library_documented_free_of_it_fails(self):
        path = self.source_of('px_pdf')
        self.plant(path, '#include <QString>')
        faults = self.faults()
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("px_pdf includes Qt's <QString>", faults[0])

    def test_the_documented_list_is_read(self):
        with open(self.doc, encoding='utf-8') as f:
            text = f.read()
        found, names = check_layering.qt_free_libraries(self.doc)
        self.assertTrue(found)
        self.assertIn('px_pdf', names)
        self.assertIn('px_ui_png', names)
        # A library that links Qt named there, and a name that is no library.
        with open(self.doc, 'w', encoding='utf-8') as f:
            f.write(text.replace('`px_pdf`', '`px_pdf`, `px_gui`, `px_nothing`'))
        faults = self.faults()
        self.assertTrue(any(f.startswith('px_gui is documented as free of Qt but links Qt6::') for f in faults), faults)
        self.assertIn('ARCHITECTURE.md: px_nothing is named as free of Qt, but there is no such library', faults)
        # Without the sentence the check cannot pass.
        with open(self.doc, 'w', encoding='utf-8') as f:
            f.write(re.sub(r'do not link Qt', 'stay small', text))
        self.assertEqual(self.faults(), ['ARCHITECTURE.md: no sentence names the libraries that do not link Qt'])

    def test_the_command_ends_with_1_on_a_fault(self):
        out = io.StringIO()
        with redirect_stdout(out):
            self.assertEqual(check_layering.main(['--root', self.root, '--links', self.links, '--doc', self.doc]), 0)
        self.plant(self.source_of('px_hid'), '#include "device/UnitHID.h"')
        with redirect_stdout(out):
            self.assertEqual(check_layering.main(['--root', self.root, '--links', self.links, '--doc', self.doc]), 1)
        self.assertIn('1 layering fault(s)', out.getvalue())


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--links', required=True)
    parser.add_argument('--doc', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
