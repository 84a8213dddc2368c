# Seeds of kli_capabilities_fuzz: capabilities documents as the writer makes
# them, with missing files, attributes and numbers of other forms.
# Called as: kli_capabilities_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, sys
dst = sys.argv[2]
def level(l, rll, cll, rur, cur, ts='2.25', w=256, h=256, st=32768):
    return ('<level Level="%d" nRowLL="%d" nColLL="%d" nRowUR="%d" nColUR="%d" tileSize="%s" '
            'tileWidth="%d" tileHeight="%d" tileStorageSize="%d"/>' % (l, rll, cll, rur, cur, ts, w, h, st))
docs = {
    'one': '<Root><KLICapabilities num="1"><File1 Source="a.kli">%s%s%s</File1></KLICapabilities></Root>'
           % (level(0, 0, 0, 9, 19, '18'), level(3, 2, 5, 3, 7), level(4, 0, 0, 159, 319, '1.125')),
    'two': '<Root><KLICapabilities num="2"><File1 Source="a">%s</File1><File2 Source="b">%s</File2>'
           '</KLICapabilities></Root>' % (level(1, 0, 0, 1, 1), level(2, 3, 3, 4, 4)),
    'missing': '<Root><KLICapabilities num="3"><File1 Source="a">%s</File1><File3>%s</File3>'
               '</KLICapabilities></Root>' % (level(1, 0, 0, 1, 1), level(2, 3, 3, 4, 4)),
    'bad-numbers': '<Root><KLICapabilities num="2147483647"><File1 Source="x"><level Level="1,5" '
                   'tileSize="2,25" nRowUR="-7"/></File1><File01/></KLICapabilities></Root>',
    'nested': '<?xml version="1.0"?><Root><a><KLICapabilities num="2"><b><File2 Source="deep">%s'
              '</File2></b></KLICapabilities></a></Root>' % level(5, 1, 1, 2, 2),
}
for name, text in docs.items():
    with open(os.path.join(dst, 'seed-' + name), 'w') as f:
        f.write(text)
