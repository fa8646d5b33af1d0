// The print preview's layout: the paper, the print size of each photo, whether they fit,
// the pixel size each photo is asked for, and the pairs of pages prepared together.
import type { Id } from '$lib/backend-types';
import type { PrintOptions } from '$lib/options';
import { printUrl } from '$lib/protocol-urls';

export type Paper = 'A4' | 'Letter';
export type Orientation = 'portrait' | 'landscape';
export type SizeCm = readonly [number, number];

export const PAPERS: Record<Paper, SizeCm> = { A4: [21, 29.7], Letter: [21.59, 27.94] };
export const FALLBACK_SIZE: SizeCm = [10, 15];

export function paperSize(paper: Paper, orientation: Orientation): SizeCm {
	const [w, h] = PAPERS[paper];
	return orientation === 'landscape' ? [h, w] : [w, h];
}

export function printSizes(sizesCm: readonly (readonly number[])[] | undefined): SizeCm[] {
	const list = (sizesCm ?? []).filter((s) => Array.isArray(s) && s.length === 2).map((s) => [Number(s[0]), Number(s[1])] as const);
	return list.length > 0 ? list : [FALLBACK_SIZE];
}

// The chosen size of a photo: its index clamped into the list.
export function chosenSize(sizes: readonly SizeCm[], index: number | undefined): SizeCm {
	if (sizes.length === 0) return FALLBACK_SIZE;
	const i = Math.min(sizes.length - 1, Math.max(0, Math.trunc(index ?? 0)));
	return sizes[i] ?? FALLBACK_SIZE;
}

export function fits(sizes: readonly SizeCm[], chosen: readonly number[], count: number, paper: SizeCm): boolean {
	for (let i = 0; i < count; i++) {
		const [w, h] = chosenSize(sizes, chosen[i]);
		if (w > paper[0] || h > paper[1]) return false;
	}
	return true;
}

// The long side of a print size in pixels at the print resolution.
export function printTarget(size: SizeCm, fullResolution: boolean): number {
	const dpi = fullResolution ? 300 : 150;
	return Math.max(1, Math.round((Math.max(size[0], size[1]) * dpi) / 2.54));
}

// Page indexes in the pairs that are prepared and decoded together: [0, 1], [2, 3], …
export function printBatches(count: number): number[][] {
	const out: number[][] = [];
	for (let i = 0; i < count; i += 2) out.push(i + 1 < count ? [i, i + 1] : [i]);
	return out;
}

export function openingToken(now: number, random: () => number): string {
	let s = '';
	while (s.length < 10) s += Math.floor(random() * 36).toString(36);
	return `${now}-${s}`;
}

export function photoUrl(id: Id, size: SizeCm, options: Pick<PrintOptions, 'full_resolution' | 'lanczos8'>, printing: boolean, token: string): string {
	return printUrl(id, {
		target: printTarget(size, options.full_resolution),
		mode: printing ? 'print' : 'preview',
		preview: !printing,
		full: options.full_resolution,
		l8: options.lanczos8,
		v: token
	});
}

// The @page rule of the document head while the preview is open.
export function pageRule(paper: Paper, orientation: Orientation): string {
	return `@page { size: ${paper} ${orientation}; margin: 0; }`;
}
