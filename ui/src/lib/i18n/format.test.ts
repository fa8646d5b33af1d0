// Values placed into texts: digit grouping, list and message separators, UTC dates.
import { describe, expect, it } from 'vitest';
import { errorText, formatCount, formatDate, joinList, joinMessages, withRemark } from './format';

describe('formatting for texts', () => {
	it.each([
		['en', 1234567, '1,234,567'],
		['ja', 1234567, '1,234,567'],
		['en', 0, '0']
	] as const)('%s groups %i as %s', (locale, n, text) => {
		expect(formatCount(n, locale)).toBe(text);
	});

	it.each([
		['ja', ['a', 'b', 'c'], 'a、b、c', 'a／b／c'],
		['en', ['a', 'b', 'c'], 'a, b, c', 'a / b / c'],
		['en', ['only'], 'only', 'only']
	] as const)('%s joins lists and messages', (locale, items, list, line) => {
		expect(joinList(items, locale)).toBe(list);
		expect(joinMessages(items, locale)).toBe(line);
	});

	it.each([
		['ja', 'タグ候補（12件）'],
		['en', 'Tag suggestions (12 suggestions)']
	] as const)('%s puts a remark in its own brackets', (locale, text) => {
		const [head, remark] = locale === 'ja' ? ['タグ候補', '12件'] : ['Tag suggestions', '12 suggestions'];
		expect(withRemark(head, remark, locale)).toBe(text);
	});

	it('shows a capture time with its calendar fields as stored, with no zone shift', () => {
		// 2000-01-01 00:30 counted as if in UTC stays on the first of January everywhere.
		expect(formatDate(946_686_600_000, 'en', { year: 'numeric', month: '2-digit', day: '2-digit' })).toBe('01/01/2000');
	});

	it.each([
		['text', 'the error', 'the error'],
		['Error', new Error('boom'), 'boom'],
		['other value', 42, '42']
	])('turns a rejection (%s) into text', (_case, e, text) => {
		expect(errorText(e)).toBe(text);
	});
});
