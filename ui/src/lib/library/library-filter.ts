// The page's library filter: what the filter bar, the timeline and the People panel
// edit, the arguments of the grid and timeline commands built from one snapshot of it,
// and the timeline's months as periods of that filter.
import type { FilterArg, Id, TimelineRow } from '$lib/backend-types';
import { dateTextToMillis } from '$lib/date-text';

export interface LibraryFilter {
	star: boolean;
	video: boolean;
	photos_only: boolean;
	geo: boolean;
	has_faces: boolean;
	person_id: Id | null;
	text: string;
	from: string;
	to: string;
}

export function emptyFilter(): LibraryFilter {
	return { star: false, video: false, photos_only: false, geo: false, has_faces: false, person_id: null, text: '', from: '', to: '' };
}

export function filterActive(f: LibraryFilter): boolean {
	return f.star || f.video || f.photos_only || f.geo || f.has_faces || f.person_id !== null || f.text.trim() !== '' || f.from !== '' || f.to !== '';
}

// The date range is closed at its first day and open after its last; text that is not a
// year or a real day sets no bound.
export function gridFilterArg(f: LibraryFilter, includeId: Id | null): FilterArg {
	return {
		star: f.star,
		video: f.video,
		photos_only: f.photos_only,
		geo: f.geo,
		has_faces: f.has_faces,
		person_id: f.person_id,
		text: f.text,
		from: dateTextToMillis(f.from, false),
		to: dateTextToMillis(f.to, true),
		include_media_id: includeId
	};
}

// The timeline shows every month the other filters allow: no period, person or faces.
export function timelineFilterArg(f: LibraryFilter): FilterArg {
	return { star: f.star, video: f.video, photos_only: f.photos_only, geo: f.geo, text: f.text };
}

export type FilterToggle = 'star' | 'photos_only' | 'video' | 'geo' | 'has_faces';

// Photos only and videos only exclude each other: turning one on turns the other off.
export function toggled(f: LibraryFilter, key: FilterToggle): LibraryFilter {
	const next = { ...f, [key]: !f[key] };
	if (key === 'photos_only' && next.photos_only) next.video = false;
	if (key === 'video' && next.video) next.photos_only = false;
	return next;
}

const pad = (n: number, width: number) => String(n).padStart(width, '0');

export function monthPeriod(year: number, month: number): { from: string; to: string } {
	const last = new Date(Date.UTC(2000, month, 0));
	last.setUTCFullYear(year, month, 0);
	return { from: `${pad(year, 4)}-${pad(month, 2)}-01`, to: `${pad(year, 4)}-${pad(month, 2)}-${pad(last.getUTCDate(), 2)}` };
}

export function isMonthPeriod(f: Pick<LibraryFilter, 'from' | 'to'>, year: number, month: number): boolean {
	const p = monthPeriod(year, month);
	return f.from === p.from && f.to === p.to;
}

// A month's button sets its period, or clears the period when it is already that month.
export function withMonth(f: LibraryFilter, year: number, month: number): LibraryFilter {
	if (isMonthPeriod(f, year, month)) return { ...f, from: '', to: '' };
	return { ...f, ...monthPeriod(year, month) };
}

export interface YearRun {
	year: number;
	months: TimelineRow[];
}

export function yearRuns(rows: readonly TimelineRow[]): YearRun[] {
	const runs: YearRun[] = [];
	for (const r of rows) {
		const last = runs[runs.length - 1];
		if (last && last.year === r.year) last.months.push(r);
		else runs.push({ year: r.year, months: [r] });
	}
	return runs;
}

export function timelineTotal(rows: readonly TimelineRow[]): number {
	return rows.reduce((n, r) => n + r.photos + r.videos, 0);
}
