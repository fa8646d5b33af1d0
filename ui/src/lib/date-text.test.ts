// The date fields' texts: which are accepted, the time bounds they give, commit rules.
import { describe, expect, it } from 'vitest';
import { commitDateText, dateTextToMillis, normalizeDateText } from './date-text';

describe('normalizeDateText', () => {
	it.each([
		['2000', false, '2000-01-01'],
		['2000', true, '2000-12-31'],
		['  2000-02-29 ', false, '2000-02-29'],
		['0001-01-01', false, '0001-01-01'],
		['0001', true, '0001-12-31'],
		['9999-12-31', true, '9999-12-31'],
		['1600-02-29', false, '1600-02-29'],
		['1500-02-29', false, null],
		['2001-02-29', false, null],
		['1900-02-29', false, null],
		['2000-13-01', false, null],
		['2000-00-10', false, null],
		['2000-04-31', false, null],
		['2000-1-5', false, null],
		['0000', false, null],
		['0000-01-01', false, null],
		['10000', false, null],
		['2000/01/01', false, null],
		['2000-01-01T00:00', false, null],
		['２０００', false, null],
		['', false, null]
	])('%j as %s bound gives %j', (text, end, expected) => {
		expect(normalizeDateText(text, end)).toBe(expected);
	});
});

describe('dateTextToMillis', () => {
	it.each([
		['2000', false, 946_684_800_000],
		['2000', true, 978_307_200_000],
		['2000-02-29', true, 951_868_800_000],
		['1970-01-01', false, 0],
		['1969-12-31', false, -86_400_000],
		['0001-01-01', false, -62_135_596_800_000],
		['0050-03-01', false, -60_584_198_400_000],
		['0099', true, -59_011_459_200_000],
		['nonsense', false, null],
		['', true, null]
	])('%j as %s bound', (text, end, expected) => {
		expect(dateTextToMillis(text, end)).toBe(expected);
	});
});

describe('commitDateText', () => {
	it.each([
		['a year stays a year', '2000', '', false, { invalid: false, value: '2000' }],
		['blanks around a date are dropped', ' 2000-05-06 ', '', false, { invalid: false, value: '2000-05-06' }],
		['an invalid text keeps the previous bound', '2000-1-5', '1999', false, { invalid: true, value: null }],
		['an unchanged text commits nothing', '1999', '1999', false, { invalid: false, value: null }],
		['the same text with blanks commits nothing', ' 1999 ', '1999', false, { invalid: false, value: null }],
		['clearing the box empties the bound', '   ', '1999', false, { invalid: false, value: '' }],
		['an empty box over an empty bound commits nothing', '', '', true, { invalid: false, value: null }]
	])('%s', (_case, box, value, end, expected) => {
		expect(commitDateText(box, value, end)).toEqual(expected);
	});
});
