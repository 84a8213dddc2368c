# Seeds of managed_catalogue_fuzz: the map module's catalogue seeds, and
# documents whose names and paths hold markup, entities, blanks and UTF-8.
# Called as: managed_catalogue_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, subprocess, sys
root, dst = sys.argv[1], sys.argv[2]
subprocess.run([sys.executable, os.path.join(root, 'tests/fuzz/seeds/catalogue_fuzz.py'), root, dst], check=True)
def doc(scales, version='1.2'):
    return '<?xml version="1.0"?><XTacchart Version="%s"><Scales>%s</Scales></XTacchart>' % (version, scales)
docs = {
    'markup': doc('<Scale Type="RPF" Name="a &quot;b&quot; &amp; &lt;c&gt; &apos;d&apos;">'
                  '<DataSource>/p&amp;q/&lt;r&gt;</DataSource><DataSource> </DataSource></Scale>'),
    'utf8': doc('<Scale Type="kli" Name="Zürich 東京" Level="+7"><DataSource>/ü/ñ</DataSource></Scale>'
                '<Scale Type="RPF" Name="empty"/>'),
    'numeric-entities': doc('<Scale Type="RPF" Name="&#65;&#x1F600;&#9;"><DataSource>&#10;x&#13;</DataSource></Scale>'),
}
for name, text in docs.items():
    with open(os.path.join(dst, 'seed-' + name), 'w', encoding='utf-8') as f:
        f.write(text)
