// The filter record, the command arguments built from it, and the timeline periods.
import { describe, expect, it } from 'vitest';
import { emptyFilter, filterActive, gridFilterArg, isMonthPeriod, monthPeriod, timelineFilterArg, toggled, withMonth, yearRuns } from './library-filter';

const DAY = 86_400_000;

describe('grid and timeline arguments', () => {
	it.each([
		{ from: '2020', to: '2020', fromMs: Date.UTC(2020, 0, 1), toMs: Date.UTC(2021, 0, 1) },
		{ from: '2024-02-01', to: '2024-02-29', fromMs: Date.UTC(2024, 1, 1), toMs: Date.UTC(2024, 2, 1) },
		{ from: '2020-02-30', to: '', fromMs: null, toMs: null },
		{ from: '20-01-01', to: 'soon', fromMs: null, toMs: null },
		{ from: '0000', to: '0001-01-01', fromMs: null, toMs: Date.UTC(2000, 0, 2) - 2000 * 365.2425 * DAY + 0 * DAY }
	])('the period $from – $to gives bounds $fromMs – $toMs', ({ from, to, fromMs, toMs }) => {
		const arg = gridFilterArg({ ...emptyFilter(), from, to }, null);
		expect(arg.from).toBe(fromMs);
		if (to === '0001-01-01') {
			const d = new Date(0);
			d.setUTCFullYear(1, 0, 2);
			d.setUTCHours(0, 0, 0, 0);
			expect(arg.to).toBe(d.getTime());
		} else expect(arg.to).toBe(toMs);
	});

	it('sends the text untrimmed and the include id, and leaves the period, person and faces out of the timeline', () => {
		const f = { ...emptyFilter(), star: true, has_faces: true, person_id: 4, text: ' tag:trip ', from: '2020', to: '2021' };
		expect(gridFilterArg(f, 77)).toEqual({
			star: true,
			video: false,
			photos_only: false,
			geo: false,
			has_faces: true,
			person_id: 4,
			text: ' tag:trip ',
			from: Date.UTC(2020, 0, 1),
			to: Date.UTC(2022, 0, 1),
			include_media_id: 77
		});
		expect(timelineFilterArg(f)).toEqual({ star: true, video: false, photos_only: false, geo: false, text: ' tag:trip ' });
	});
});

describe('the filter bar', () => {
	it.each([
		{ start: { video: true }, key: 'photos_only' as const, photos: true, video: false },
		{ start: { photos_only: true }, key: 'video' as const, photos: false, video: true },
		{ start: { photos_only: true }, key: 'photos_only' as const, photos: false, video: false },
		{ start: { video: true }, key: 'star' as const, photos: false, video: true }
	])('toggling $key from $start', ({ start, key, photos, video }) => {
		const next = toggled({ ...emptyFilter(), ...start }, key);
		expect([next.photos_only, next.video]).toEqual([photos, video]);
	});

	it.each([
		{ change: {}, active: false },
		{ change: { text: '   ' }, active: false },
		{ change: { text: 'x' }, active: true },
		{ change: { person_id: 3 }, active: true },
		{ change: { to: '2020' }, active: true },
		{ change: { geo: true }, active: true }
	])('$change is active: $active', ({ change, active }) => {
		expect(filterActive({ ...emptyFilter(), ...change })).toBe(active);
	});
});

describe('timeline months', () => {
	it.each([
		{ year: 2024, month: 2, from: '2024-02-01', to: '2024-02-29' },
		{ year: 2023, month: 2, from: '2023-02-01', to: '2023-02-28' },
		{ year: 1900, month: 2, from: '1900-02-01', to: '1900-02-28' },
		{ year: 2021, month: 12, from: '2021-12-01', to: '2021-12-31' },
		{ year: 99, month: 4, from: '0099-04-01', to: '0099-04-30' }
	])('$year-$month is $from to $to', ({ year, month, from, to }) => {
		expect(monthPeriod(year, month)).toEqual({ from, to });
	});

	it('clicking the month that is the period clears it', () => {
		const f = withMonth(emptyFilter(), 2024, 2);
		expect(isMonthPeriod(f, 2024, 2)).toBe(true);
		const g = withMonth(f, 2024, 2);
		expect([g.from, g.to]).toEqual(['', '']);
		expect(withMonth(f, 2024, 3).from).toBe('2024-03-01');
	});

	it('groups months into runs of one year, newest first as given', () => {
		const rows = [
			{ year: 2024, month: 3, photos: 1, videos: 0 },
			{ year: 2024, month: 1, photos: 2, videos: 1 },
			{ year: 2022, month: 12, photos: 5, videos: 0 }
		];
		expect(yearRuns(rows).map((r) => [r.year, r.months.map((m) => m.month)])).toEqual([
			[2024, [3, 1]],
			[2022, [12]]
		]);
	});
});
