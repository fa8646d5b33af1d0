// The main page's hook for the scroll benchmark (the back end started with the
// benchmark switch): it runs the benchmark over the library grid as drawn and hands the
// report to the back end; the status line then says the measurement is complete.
import type { Commands } from '$lib/commands';
import type { GridFigures, LibraryState } from '$lib/library/library-state.svelte';
import { runScrollBench } from '$lib/library/scroll-bench';
import { logFailure } from '$lib/quiet-failure';

// The benchmark starts this long after the first grid, once the start settled.
export const BENCH_DELAY_MS = 1500;

interface Box {
	top: number;
	bottom: number;
}

export interface ThumbLike {
	getBoundingClientRect(): Box;
	complete: boolean;
	naturalWidth: number;
	dataset: { failed?: string };
}

export interface GridAreaLike {
	getBoundingClientRect(): Box;
	querySelectorAll(selector: 'img.thumb'): Iterable<ThumbLike>;
}

// The grid's thumbnails that meet the visible height, and how many of them show no
// picture (not loaded yet, or failed).
export function countVisibleThumbs(area: GridAreaLike | undefined, viewportHeight: number): { counted: number; holes: number } {
	let counted = 0;
	let holes = 0;
	if (!area) return { counted, holes };
	const top = area.getBoundingClientRect().top;
	for (const img of area.querySelectorAll('img.thumb')) {
		const r = img.getBoundingClientRect();
		if (r.bottom <= top || r.top >= top + viewportHeight) continue;
		counted++;
		if (!img.complete || img.naturalWidth === 0 || img.dataset.failed !== undefined) holes++;
	}
	return { counted, holes };
}

export interface PageBenchDeps {
	lib: Pick<LibraryState, 'viewportWidth' | 'viewportHeight' | 'layoutMode' | 'relayout' | 'layout' | 'setScrollTop' | 'metricsDone'>;
	commands: Pick<Commands, 'report'>;
	gridArea: () => GridAreaLike | undefined;
	afterUpdate: () => Promise<void>;
	frame: () => Promise<number>;
	wait: (ms: number) => Promise<void>;
}

export async function runPageBench(figures: GridFigures, d: PageBenchDeps): Promise<void> {
	const { lib } = d;
	const report = await runScrollBench({
		figures,
		viewport: () => ({ width: lib.viewportWidth, height: lib.viewportHeight }),
		async layout(mode) {
			lib.layoutMode = mode;
			const ms = lib.relayout();
			await d.afterUpdate();
			return { ms, blocks: lib.layout.blocks.length, totalHeight: lib.layout.totalHeight };
		},
		setScrollTop: (top) => lib.setScrollTop(top),
		countImages: () => countVisibleThumbs(d.gridArea(), lib.viewportHeight),
		frame: d.frame,
		wait: d.wait
	});
	await d.commands.report(JSON.stringify(report)).catch(logFailure('report'));
	lib.metricsDone = true;
}
