// The catalogue: both locales hold the same keys with the same placeholders, the
// counts per namespace, the fixed wordings, counts as a reader reads them in each
// language, and how placeholders and plural forms are filled.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, FIRST_ROWS, SECOND_ROWS, fillPlaceholders, lookup, placeholderNames } from './catalogue';
import { placeholderKinds } from './message-format';

const ja = CATALOGUE.ja;
const en = CATALOGUE.en;

describe('the two locales', () => {
	it('hold the same 870 keys', () => {
		const jaKeys = Object.keys(ja).sort();
		const enKeys = Object.keys(en).sort();
		expect(jaKeys).toEqual(enKeys);
		expect(jaKeys).toHaveLength(870);
	});

	it('give every key the same placeholder names in both languages', () => {
		const mismatched = Object.keys(ja).filter(
			(k) => JSON.stringify(placeholderNames(ja[k]).sort()) !== JSON.stringify(placeholderNames(en[k]).sort())
		);
		expect(mismatched).toEqual([]);
	});

	it('have no key in both halves of the catalogue', () => {
		expect(Object.keys(FIRST_ROWS).filter((k) => k in SECOND_ROWS)).toEqual([]);
	});

	it('name every key as dotted camelCase segments under a known namespace', () => {
		const bad = Object.keys(ja).filter((k) => !/^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*)+$/.test(k));
		expect(bad).toEqual([]);
	});

	it.each([
		['app', 1], ['window', 6], ['page', 337], ['options', 85], ['viewer', 90], ['common', 12], ['autoTags', 74], ['folder', 50],
		['setup', 41], ['people', 59], ['selection', 20], ['rating', 7], ['import', 12], ['slideshow', 12], ['print', 14], ['duplicateReview', 50]
	])('namespace %s has %i keys', (namespace, count) => {
		expect(Object.keys(ja).filter((k) => k.split('.')[0] === namespace)).toHaveLength(count);
	});

	it('keep the first half to the main page, options and viewer namespaces', () => {
		const first = new Set(Object.keys(FIRST_ROWS).map((k) => k.split('.')[0]));
		expect([...first].sort()).toEqual(['app', 'options', 'page', 'viewer', 'window']);
	});

	it.each([
		['window.actionFailed', 'Could not control the window.', 'ウィンドウを操作できませんでした'],
		['page.msg.rating', 'Rated {rating, plural, one {# star} other {# stars}}', '評価を{rating, number}つ星にしました'],
		['page.msg.removePartialFailed', ' ({failed} failed: {reason})', '（失敗 {failed} 件: {reason}）'],
		['page.export.failures', ' / Could not export: {files}', '／できなかった物: {files}'],
		['page.search.syntax', 'Exact tags: tag:travel · Exclude: -tag:work · Spaces: tag:"family trip"', 'タグ完全一致: tag:旅行 · 除外: -tag:仕事 · 空白入り: tag:"家族 旅行"'],
		['options.skinDark', 'C: Darkroom', 'C 暗室'],
		['autoTags.progressCount', '{done, number} / {total, plural, one {# photo} other {# photos}}{failure}', '{done, number} / {total, number}枚{failure}'],
		['page.date.format', 'Year (e.g. 2000) or date (e.g. 2000-01-31)', '年（例: 2000）または日付（例: 2000-01-31）'],
		['duplicateReview.page', 'Page {current}/{total}', '{current}/{total} ページ'],
		['people.unassigned', 'Unassigned', '未割り当て'],
		['selection.trashOriginal', 'Delete original…', '元ファイルを削除…'],
		['setup.chooseFolderHint', 'No folders chosen yet.', 'まだフォルダを選んでいません。']
	])('%s keeps its fixed wording', (key, english, japanese) => {
		expect(en[key]).toBe(english);
		expect(ja[key]).toBe(japanese);
	});
});

// Every placeholder filled with the same count: numbers where the text counts, the
// numeral as text elsewhere.
function filledWith(text: string, n: number, locale: 'ja' | 'en'): string {
	const params: Record<string, string | number> = {};
	for (const [name, kind] of placeholderKinds(text)) params[name] = kind === 'number' ? n : String(n);
	return fillPlaceholders(text, params, locale);
}

const NOUNS = 'photo|video|item|file|folder|star|suggestion|thumbnail|area|face|group|page|byte';
// The first counted noun within three words after a count of n, and whether it is plural.
const COUNTED = (n: number) => new RegExp(`\\b${n} (?:(?!(?:${NOUNS})s?\\b)[A-Za-z-]+ ){0,3}(?:${NOUNS})(s?)\\b`, 'g');
function wrongNumber(text: string, n: number): boolean {
	return [...text.matchAll(COUNTED(n))].some((m) => (m[1] === 's') !== (n !== 1));
}

describe('counts as the user reads them', () => {
	it('give every placeholder the same kind in both languages, so callers pass counts as numbers', () => {
		const mismatched = Object.keys(ja).filter((k) => {
			const a = placeholderKinds(ja[k]);
			const b = placeholderKinds(en[k]);
			return [...a].some(([name, kind]) => b.get(name) !== kind);
		});
		expect(mismatched).toEqual([]);
	});

	it.each([1, 2])('read the English texts with every count %i in the right number', (n) => {
		const wrong = Object.keys(en)
			.map((k) => [k, filledWith(en[k], n, 'en')])
			.filter(([, text]) => wrongNumber(text, n));
		expect(wrong).toEqual([]);
	});

	it('count without plural forms in Japanese', () => {
		expect(Object.keys(ja).filter((k) => /\{[A-Za-z]\w*\s*,\s*plural/.test(ja[k]))).toEqual([]);
	});

	it.each([
		['page.count.photos', { count: 1 }, '1 photo', '写真 1 枚'],
		['page.count.photos', { count: 2 }, '2 photos', '写真 2 枚'],
		['page.count.videos', { count: 1 }, '1 video', '動画 1 本'],
		['page.count.media', { photos: 1234, videos: 1 }, '1,234 photos · 1 video', '写真 1,234 枚・動画 1 本'],
		['page.folderCount', { count: 1 }, '1 folder', '1 フォルダ'],
		['page.folderCount', { count: 4 }, '4 folders', '4 フォルダ'],
		['page.timeline.count', { photos: 1, videos: 0 }, '1 photo · 0 videos', '写真 1・動画 0'],
		['page.msg.rating', { rating: 1 }, 'Rated 1 star', '評価を1つ星にしました'],
		['selection.count', { count: 3 }, '3 selected', '3 件を選択'],
		['duplicateReview.annotationWarning', { count: 1 }, '1 selected item has ratings, tags, edits, or other saved information.', '選択対象のうち 1 件には評価・タグ・編集情報などがあります。']
	])('%s with %o', (key, params, english, japanese) => {
		expect(lookup(en, key, params, 'en')).toBe(english);
		expect(lookup(ja, key, params, 'ja')).toBe(japanese);
	});

	// Names of products, formats, units and keys stay as they are; any other Latin word
	// in a Japanese text is an English text left untranslated.
	const KEPT = new Set(['Kestil', 'Findora', 'DuckDuckGo', 'Photos', 'NTFS', 'GPS', 'EXIF', 'JPEG', 'TIFF', 'HEIF', 'RAW', 'Python',
		'Lanczos', 'dpi', 'cm', 'px', 'GB', 'DB', 'English', 'Ctrl', 'Shift', 'tag', 'README', 'Faces']);
	// Names written with hyphens or digits, taken out before the words are looked at.
	const KEPT_NAMES = ['ja-joint-embed-1'];
	it('leave no English word untranslated in the Japanese texts', () => {
		const left = Object.keys(ja).flatMap((k) =>
			(KEPT_NAMES.reduce((text, name) => text.replaceAll(name, ' '), filledWith(ja[k], 1, 'ja')).match(/[A-Za-z]{2,}/g) ?? [])
				.filter((w) => !KEPT.has(w))
				.map((w) => `${k}: ${w}`)
		);
		expect(left).toEqual([]);
	});

	// The program runs on Linux: its texts name the file manager, the Trash and the models
	// it ships with, not the parts of another system.
	const FOREIGN = /Windows|Explorer|Recycle Bin|エクスプローラー|ONNX Runtime|\bDLL\b|py launcher|EmbeddingGemma/;
	it.each([
		['en', en],
		['ja', ja]
	])('name no part of another system in %s', (_locale, table) => {
		expect(Object.keys(table).filter((k) => FOREIGN.test(table[k])).map((k) => `${k}: ${table[k]}`)).toEqual([]);
	});
});

describe('fillPlaceholders', () => {
	it.each([
		['no parameter record leaves the text as it is', 'Hi {name}', undefined, 'Hi {name}'],
		['a given name is replaced', 'Hi {name}', { name: 'Ana' }, 'Hi Ana'],
		['numbers become text', '{count} photos', { count: 3 }, '3 photos'],
		['a name used twice is replaced twice', '{a}+{a}', { a: 1 }, '1+1'],
		['a name without a parameter stays', 'Set {label} to {rating}', { rating: 3 }, 'Set {label} to 3'],
		['an inserted value is not scanned again', 'Added “{tag}”', { tag: '{count}' }, 'Added “{count}”'],
		['inherited properties do not count', '{toString} {constructor}', {}, '{toString} {constructor}'],
		['empty braces stay', 'a {} b', { '': 'x' }, 'a {} b'],
		['a name that begins with a digit stays', '{1x}', { '1x': 'y' }, '{1x}'],
		['a name with a blank stays', '{a b}', { 'a b': 'y' }, '{a b}'],
		['digits and underscores after the first letter', '{a_1}', { a_1: 'ok' }, 'ok'],
		['a value that is empty text replaces the placeholder', '[{x}]', { x: '' }, '[]'],
		['one picks the singular branch', '{n, plural, one {# photo} other {# photos}}', { n: 1 }, '1 photo'],
		['other takes the rest', '{n, plural, one {# photo} other {# photos}}', { n: 0 }, '0 photos'],
		['an exact branch wins over the category', '{n, plural, =0 {none} one {# photo} other {# photos}}', { n: 0 }, 'none'],
		['# is the number with digit grouping', '{n, plural, one {# photo} other {# photos}}', { n: 12345 }, '12,345 photos'],
		['a count given as text picks by its numeral', '{n, plural, one {# photo} other {# photos}}', { n: '1' }, '1 photo'],
		['a count given as formatted text is used as it is', '{n, plural, one {# photo} other {# photos}}', { n: '1,234' }, '1,234 photos'],
		['a branch may hold other placeholders', '{n, plural, one {# in {folder}} other {# in {folder}s}}', { n: 2, folder: 'a' }, '2 in as'],
		['a missing count shows the other branch by name', 'Set {label} to {n, plural, one {# star} other {# stars}}', { label: 'x' }, 'Set x to {n} stars'],
		['a number placeholder groups digits', '{n, number} 件', { n: 1234 }, '1,234 件'],
		['a missing number stays by name', '{n, number} 件', {}, '{n} 件'],
		['# outside a plural is plain text', '#{n}', { n: 1 }, '#1'],
		['an inserted value with # or braces is not expanded', '{n, plural, one {# {t}} other {# {t}}}', { n: 1, t: '#{n}' }, '1 #{n}'],
		['a plural without other stays as it is', '{n, plural, one {# photo}}', { n: 1 }, '{n, plural, one {# photo}}'],
		['an unknown format stays as it is', '{n, date}', { n: 1 }, '{n, date}']
	])('%s', (_case, text, params, expected) => {
		expect(fillPlaceholders(text, params, 'en')).toBe(expected);
	});
});

describe('lookup', () => {
	it('fills the text of the given locale', () => {
		expect(lookup(en, 'page.msg.rating', { rating: 3 }, 'en')).toBe('Rated 3 stars');
		expect(lookup(ja, 'page.msg.rating', { rating: 3 }, 'ja')).toBe('評価を3つ星にしました');
	});

	it.each([undefined, { count: 2 }])('a key the catalogue lacks yields the key itself (params %o)', (params) => {
		expect(lookup(en, 'page.no.such.key {count}', params, 'en')).toBe('page.no.such.key {count}');
		expect(lookup(en, 'toString', params, 'en')).toBe('toString');
	});

	it('reads plural forms by the locale: English one and other, Japanese no plural', () => {
		expect(lookup(en, 'page.count.photos', { count: 1 }, 'en')).toBe('1 photo');
		expect(lookup(en, 'page.count.photos', { count: 21 }, 'en')).toBe('21 photos');
		expect(fillPlaceholders('{n, plural, one {one} other {other}}', { n: 1 }, 'ja')).toBe('other');
	});

	it('keeps placeholders that were not given', () => {
		expect(lookup(en, 'page.update.checkFailed', undefined, 'en')).toBe('Could not check for updates: {error}');
		expect(lookup(en, 'rating.set', { rating: 4 }, 'en')).toBe('Set {label} to 4 stars');
	});
});
