// The catalogue: both locales hold the same keys with the same placeholders, the
// counts per namespace, the fixed wordings, and how placeholders are filled.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, FIRST_ROWS, SECOND_ROWS, fillPlaceholders, lookup, placeholderNames } from './catalogue';

const ja = CATALOGUE.ja;
const en = CATALOGUE.en;

describe('the two locales', () => {
	it('hold the same 830 keys', () => {
		const jaKeys = Object.keys(ja).sort();
		const enKeys = Object.keys(en).sort();
		expect(jaKeys).toEqual(enKeys);
		expect(jaKeys).toHaveLength(830);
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
		['app', 1], ['window', 6], ['page', 319], ['options', 85], ['viewer', 87], ['common', 11], ['autoTags', 70], ['folder', 50],
		['setup', 40], ['people', 49], ['selection', 20], ['rating', 7], ['import', 12], ['slideshow', 12], ['print', 14], ['duplicateReview', 47]
	])('namespace %s has %i keys', (namespace, count) => {
		expect(Object.keys(ja).filter((k) => k.split('.')[0] === namespace)).toHaveLength(count);
	});

	it('keep the first half to the main page, options and viewer namespaces', () => {
		const first = new Set(Object.keys(FIRST_ROWS).map((k) => k.split('.')[0]));
		expect([...first].sort()).toEqual(['app', 'options', 'page', 'viewer', 'window']);
	});

	it.each([
		['window.actionFailed', 'Could not control the window.', 'ウィンドウを操作できませんでした'],
		['page.msg.rating', 'Rated {rating} stars', '評価を{rating}つ星にしました'],
		['page.msg.removePartialFailed', ' ({failed} failed: {reason})', '（失敗 {failed} 件: {reason}）'],
		['page.export.failures', ' / Could not export: {files}', '／できなかった物: {files}'],
		['page.search.syntax', 'Exact tags: tag:travel · Exclude: -tag:work · Spaces: tag:"family trip"', 'タグ完全一致: tag:旅行 · 除外: -tag:仕事 · 空白入り: tag:"家族 旅行"'],
		['options.skinDark', 'C: Darkroom', 'C 暗室'],
		['autoTags.progressCount', '{done} / {total} photos{failure}', '{done} / {total}枚{failure}'],
		['page.date.format', 'Year (e.g. 2000) or date (e.g. 2000-01-31)', '年（例: 2000）または日付（例: 2000-01-31）'],
		['duplicateReview.page', 'Page {current}/{total}', '{current}/{total} ページ']
	])('%s keeps its fixed wording', (key, english, japanese) => {
		expect(en[key]).toBe(english);
		expect(ja[key]).toBe(japanese);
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
		['a value that is empty text replaces the placeholder', '[{x}]', { x: '' }, '[]']
	])('%s', (_case, text, params, expected) => {
		expect(fillPlaceholders(text, params)).toBe(expected);
	});
});

describe('lookup', () => {
	it('fills the text of the given locale', () => {
		expect(lookup(en, 'page.msg.rating', { rating: 3 })).toBe('Rated 3 stars');
		expect(lookup(ja, 'page.msg.rating', { rating: 3 })).toBe('評価を3つ星にしました');
	});

	it.each([undefined, { count: 2 }])('a key the catalogue lacks yields the key itself (params %o)', (params) => {
		expect(lookup(en, 'page.no.such.key {count}', params)).toBe('page.no.such.key {count}');
		expect(lookup(en, 'toString', params)).toBe('toString');
	});

	it('keeps placeholders that were not given', () => {
		expect(lookup(en, 'page.update.checkFailed')).toBe('Could not check for updates: {error}');
		expect(lookup(en, 'rating.set', { rating: 4 })).toBe('Set {label} to 4 stars');
	});
});
