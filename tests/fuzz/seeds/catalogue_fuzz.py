# Seeds of catalogue_fuzz: catalogue documents as the managed writer makes
# them, with label scales, colours, versions and numbers of other forms.
# Called as: catalogue_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, sys
root, dst = sys.argv[1], sys.argv[2]
def doc(scales, version='1.2'):
    return '<?xml version="1.0"?><XTacchart Version="%s"><Scales>%s</Scales></XTacchart>' % (version, scales)
docs = {
    'kli': doc('<Scale Type="KLI" Name="World" Level="0"><DataSource>/tmp/a.kli</DataSource></Scale>'),
    'rpf': doc('<Scale Type="RPF" Name="Charts"><DataSource>/tmp/RPF/A.TOC</DataSource>'
               '<DataSource>/tmp/RPF/B.TOC</DataSource></Scale>'),
    'klp': doc('<Scale Type="KLI" Name="w" Level="3"><DataSource>x.kli</DataSource></Scale>'
               '<Scale Type="klp" Name="names" MinLevel="2" MaxLevel="9" FontSize="14" Color="1,0.5,0,1">'
               '<DataSource>names.klp</DataSource></Scale>'),
    'odd': doc('<scale Type="KLI"/><Scale Type="KLP" Name="" MinLevel="0" MaxLevel="0" Color=",,0.1,,2e308,-0"/>'
               '<Scale Type="KLI" Name="n" Level=" 2147483648"><DataSource><!--c-->p</DataSource></Scale>', '1.2.0'),
    'entities': doc('<Scale Type="KLI" Name="a&amp;b" Level="1"><DataSource>/tmp/a&lt;b&gt;.kli</DataSource></Scale>',
                    '1.20'),
    'rpf-sample': doc('<Scale Type="RPF" Name="ONC"><DataSource>%s/tests/data/rpf/gdal-rpftoc01/A.TOC'
                      '</DataSource></Scale>' % root),
    'comment-first': '<!-- x --><Other/><XTacchart Version="1.2"><Scales/></XTacchart>',
}
for name, text in docs.items():
    with open(os.path.join(dst, 'seed-' + name), 'w') as f:
        f.write(text)
