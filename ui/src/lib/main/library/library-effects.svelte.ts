// What the main page keeps in step with the library view while it is open: the back
// end builds the thumbnails in view first (asked 100 ms after the view settles), the
// captions of the drawn rows are fetched for the current setting and language, a new
// caption setting changes the row heights, a new language renames tags, and the order
// by capture date (grouped by folder) changes the headers. The rules are plain functions
// and classes; installLibraryEffects ties them to the page's reactive state.
import type { Commands } from '$lib/commands';
import type { Locale } from '$lib/i18n/catalogue';
import type { LayoutBlock } from '$lib/library/layout';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { buildOrder } from '$lib/library/thumbs';
import { browserTimers, type Timers } from '$lib/library/timers';
import type { ThumbnailLabel } from '$lib/options';
import { logFailure } from '$lib/quiet-failure';

export const PRIORITIZE_DELAY_MS = 100;

type ViewState = Pick<LibraryState, 'ids'>;

// After the view settled: the ids to build first, sent once; the returned function
// cancels a request not sent yet (the view moved again).
export function prioritizeSoon(
	view: { blocks: readonly LayoutBlock[]; scrollTop: number; viewportHeight: number },
	lib: ViewState,
	commands: Pick<Commands, 'prioritize'>,
	timers: Timers
): () => void {
	const timer = timers.setTimeout(() => {
		const ids = buildOrder(view.blocks, lib.ids, view.scrollTop, view.viewportHeight);
		if (ids.length > 0) commands.prioritize(ids).catch(logFailure('prioritize'));
	}, PRIORITIZE_DELAY_MS);
	return () => timers.clearTimeout(timer);
}

// The ids of the drawn rows, in order.
export function drawnIds(blocks: readonly LayoutBlock[], ids: ArrayLike<number>): number[] {
	const wanted: number[] = [];
	for (const b of blocks) if (b.kind === 'row') for (let i = b.row.start; i < b.row.end; i++) wanted.push(ids[i]);
	return wanted;
}

type CaptionTarget = Pick<LibraryState, 'captions' | 'captionInvalidation' | 'relayout'>;

// A new caption setting drops every caption and lays out again (captions change the row
// height); a new language drops them only when they show tags (tags are named in it).
export class CaptionWatch {
	constructor(
		private setting: ThumbnailLabel,
		private locale: Locale
	) {}

	observe(setting: ThumbnailLabel, locale: Locale, lib: CaptionTarget): void {
		if (setting !== this.setting) {
			this.setting = setting;
			lib.captions.invalidateAll();
			lib.captionInvalidation += 1;
			lib.relayout();
		} else if (locale !== this.locale && setting === 'tags') {
			lib.captions.invalidateAll();
			lib.captionInvalidation += 1;
		}
		this.locale = locale;
	}
}

// Grouping by folder (the order by capture date) adds or drops the folder headers.
export class GroupingWatch {
	constructor(private grouped: boolean) {}

	observe(grouped: boolean, lib: Pick<LibraryState, 'relayout'>): void {
		if (grouped === this.grouped) return;
		this.grouped = grouped;
		lib.relayout();
	}
}

// Called while the page's component initialises: the effects end with the component.
export function installLibraryEffects(lib: LibraryState, commands: Pick<Commands, 'prioritize'>, locale: () => Locale, timers: Timers = browserTimers): void {
	$effect(() => prioritizeSoon({ blocks: lib.visibleBlocks, scrollTop: lib.scrollTop, viewportHeight: lib.viewportHeight }, lib, commands, timers));

	$effect(() => {
		const setting = lib.options.ui.thumbnail_label;
		void lib.captionInvalidation;
		lib.captions.fetch(drawnIds(lib.visibleBlocks, lib.ids), setting, locale());
	});

	const captions = new CaptionWatch(lib.options.ui.thumbnail_label, locale());
	$effect(() => captions.observe(lib.options.ui.thumbnail_label, locale(), lib));

	const grouping = new GroupingWatch(lib.grouped);
	$effect(() => grouping.observe(lib.grouped, lib));
}
