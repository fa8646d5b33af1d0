// The copyright notice a font carries in its own name table (name 0), read from a WOFF2
// file of an npm font package: the font packages' LICENSE files name their distributor,
// not the font's copyright holder, so each font's licence text starts with this notice.
import { brotliDecompressSync } from 'node:zlib';

// The tags of the WOFF2 table directory's known-table index.
const KNOWN_TAGS = [
	'cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep', 'CFF ', 'VORG', 'EBDT',
	'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea', 'vmtx', 'BASE', 'GDEF', 'GPOS', 'GSUB', 'EBSC', 'JSTF', 'MATH',
	'CBDT', 'CBLC', 'COLR', 'CPAL', 'SVG ', 'sbix', 'acnt', 'avar', 'bdat', 'bloc', 'bsln', 'cvar', 'fdsc', 'feat', 'fmtx', 'fvar',
	'gvar', 'hsty', 'just', 'lcar', 'mort', 'morx', 'opbd', 'prop', 'trak', 'Zapf', 'Silf', 'Glat', 'Gloc', 'Feat', 'Sill'
];

// The tables of a WOFF2 file, decompressed, by tag.
function woff2Tables(file, source) {
	if (file.length < 48 || file.toString('latin1', 0, 4) !== 'wOF2') throw new Error(`${source}: not a WOFF2 font`);
	const count = file.readUInt16BE(12);
	const compressed = file.readUInt32BE(20);
	let at = 48;
	const byte = () => {
		if (at >= file.length) throw new Error(`${source}: the table directory is cut short`);
		return file[at++];
	};
	const base128 = () => {
		let value = 0;
		for (let i = 0; i < 5; i++) {
			const b = byte();
			value = value * 128 + (b & 0x7f);
			if ((b & 0x80) === 0) return value;
		}
		throw new Error(`${source}: a table length is malformed`);
	};
	const entries = [];
	for (let i = 0; i < count; i++) {
		const flags = byte();
		let tag = KNOWN_TAGS[flags & 63];
		if ((flags & 63) === 63) tag = String.fromCharCode(byte(), byte(), byte(), byte());
		let length = base128();
		const transform = flags >> 6;
		// glyf and loca are transformed unless marked 3; every other table only when marked.
		const transformed = tag === 'glyf' || tag === 'loca' ? transform !== 3 : transform !== 0;
		if (transformed) length = base128();
		entries.push({ tag, length });
	}
	const data = brotliDecompressSync(file.subarray(at, at + compressed));
	const tables = new Map();
	let offset = 0;
	for (const { tag, length } of entries) {
		if (offset + length > data.length) throw new Error(`${source}: the tables are cut short`);
		tables.set(tag, data.subarray(offset, offset + length));
		offset += length;
	}
	return tables;
}

// Name 0 of the name table: the Windows English (United States) record, else the Macintosh Roman one.
export function fontCopyright(file, source) {
	const name = woff2Tables(file, source).get('name');
	if (!name || name.length < 6) throw new Error(`${source}: no name table`);
	const count = name.readUInt16BE(2);
	const strings = name.readUInt16BE(4);
	const found = new Map();
	for (let i = 0; i < count && 6 + i * 12 + 12 <= name.length; i++) {
		const r = 6 + i * 12;
		const [platform, encoding, language, id, length, offset] = [0, 2, 4, 6, 8, 10].map((k) => name.readUInt16BE(r + k));
		if (id !== 0 || strings + offset + length > name.length) continue;
		const raw = Buffer.from(name.subarray(strings + offset, strings + offset + length));
		if (platform === 3 && encoding === 1 && language === 0x409) found.set('windows', raw.swap16().toString('utf16le'));
		else if (platform === 1 && encoding === 0 && language === 0) found.set('mac', raw.toString('latin1'));
	}
	const notice = (found.get('windows') ?? found.get('mac') ?? '').trim();
	if (notice === '') throw new Error(`${source}: the font names no copyright holder`);
	return notice;
}

// The package's licence text with the font's own copyright notice in place of the package's
// first paragraph (the distributor's name).
export function fontLicence(packageLicence, copyright, source) {
	const body = packageLicence.replace(/^[\s\S]*?\n\s*\n/, '');
	if (!/SIL OPEN FONT LICENSE Version 1\.1/.test(body)) throw new Error(`${source}: not the SIL Open Font License 1.1`);
	return `${copyright}\n\n${body}`;
}
