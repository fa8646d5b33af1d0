// The capture-date bounds typed into the date fields: a year "YYYY" or a date
// "YYYY-MM-DD" of the Gregorian calendar (years before 1582 counted the same way),
// turned into wall-clock milliseconds as if in UTC, like the media's capture times.

const YEAR = /^\d{4}$/;
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function isLeap(y: number): boolean {
	return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

function daysIn(y: number, m: number): number {
	return [31, isLeap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1];
}

// A bare year stands for its first day as a lower bound and its last as an upper one.
export function normalizeDateText(text: string, end: boolean): string | null {
	const t = text.trim();
	if (YEAR.test(t)) return Number(t) > 0 ? `${t}${end ? '-12-31' : '-01-01'}` : null;
	const m = DATE.exec(t);
	if (!m) return null;
	const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
	if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo)) return null;
	return t;
}

const DAY_MS = 86_400_000;

// A lower bound is the start of its day; an upper bound the start of the day after,
// so the range is closed at the start and open at the end.
export function dateTextToMillis(text: string, end: boolean): number | null {
	const n = normalizeDateText(text, end);
	if (n === null) return null;
	const [y, m, d] = n.split('-').map(Number);
	const date = new Date(0);
	// setUTCFullYear keeps years below 100 as they are (Date.UTC would add 1900).
	date.setUTCFullYear(y, m - 1, d);
	date.setUTCHours(0, 0, 0, 0);
	return date.getTime() + (end ? DAY_MS : 0);
}

export interface DateCommit {
	invalid: boolean;
	// The new bound value, or null when the value stays as it was.
	value: string | null;
}

// A commit of the box text (change event or Enter): an invalid text keeps the last
// accepted value; a valid text that differs from it becomes the value.
export function commitDateText(boxText: string, value: string, end: boolean): DateCommit {
	const t = boxText.trim();
	const invalid = t !== '' && normalizeDateText(t, end) === null;
	if (invalid || t === value) return { invalid, value: null };
	return { invalid: false, value: t };
}
