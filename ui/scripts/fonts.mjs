// Puts the page's two font faces under static/fonts/ before a build: the woff2 files of
// the npm font packages, one style sheet that joins them into the family "Kestil UI"
// (regular to semi-bold from Noto Sans JP, bold and heavier from LINE Seed JP), and
// each font's licence text (the package's licence under the font's own copyright notice). The packages split each face by unicode-range, so the
// browser fetches only the pieces that the shown text needs. Each face is also put at
// its fixed address (pages outside the bundle's style sheet, such as the splash, name
// it): the piece that holds the kana stands behind that name.
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fontCopyright, fontLicence } from './font-copyright.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(ui, 'static', 'fonts');

const faces = [
	{
		dir: 'noto-sans-jp',
		pkg: join(ui, 'node_modules', '@fontsource-variable', 'noto-sans-jp'),
		css: 'wght.css',
		weights: '100 600',
		fixed: 'NotoSansJP-variable.woff2',
		licence: 'OFL-NotoSansJP.txt'
	},
	{
		dir: 'line-seed-jp',
		pkg: join(ui, 'node_modules', '@fontsource', 'line-seed-jp'),
		css: '700.css',
		weights: '700 900',
		fixed: 'LINESeedJP-Bold.woff2',
		licence: 'OFL.txt'
	}
];

// One @font-face block of a package style sheet: its woff2 file and its unicode-range.
function blocks(css, source) {
	const found = [];
	for (const block of css.split('@font-face').slice(1)) {
		const file = block.match(/url\(\.\/files\/([A-Za-z0-9._-]+\.woff2)\)/);
		const range = block.match(/unicode-range:\s*([^;]+);/);
		if (!file) throw new Error(`${source}: a face without a woff2 file`);
		found.push({ file: file[1], range: range ? range[1].trim() : null });
	}
	if (found.length === 0) throw new Error(`${source}: no faces found`);
	return found;
}

// Whether a unicode-range text ("U+3040-309f,U+30a0") holds the code point.
function covers(range, code) {
	return (range ?? '').split(',').some((part) => {
		const [lo, hi = lo] = part.trim().replace(/^U\+/i, '').split('-').map((h) => parseInt(h, 16));
		return code >= lo && code <= hi;
	});
}
const KANA = 0x3042;

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
const rules = ['/* The page font "Kestil UI", made by scripts/fonts.mjs from the npm font packages. */'];
for (const face of faces) {
	const source = join(face.pkg, face.css);
	const target = join(out, face.dir);
	mkdirSync(target, { recursive: true });
	const found = blocks(readFileSync(source, 'utf8'), source);
	const kana = found.find(({ range }) => covers(range, KANA));
	if (!kana) throw new Error(`${source}: no face holds the kana`);
	copyFileSync(join(face.pkg, 'files', kana.file), join(out, face.fixed));
	for (const { file, range } of found) {
		copyFileSync(join(face.pkg, 'files', file), join(target, file));
		rules.push(
			`@font-face{font-family:"Kestil UI";font-style:normal;font-display:swap;font-weight:${face.weights};` +
				`src:url(/fonts/${face.dir}/${file}) format("woff2")${range ? `;unicode-range:${range}` : ''}}`
		);
	}
	const fixed = join(face.pkg, 'files', kana.file);
	const licence = fontLicence(readFileSync(join(face.pkg, 'LICENSE'), 'utf8'), fontCopyright(readFileSync(fixed), fixed), face.pkg);
	writeFileSync(join(out, face.licence), licence);
}
writeFileSync(join(out, 'kestil-ui.css'), rules.join('\n') + '\n');
console.log(`[fonts] ${rules.length - 1} faces written to static/fonts`);
