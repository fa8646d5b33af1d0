// The library view's state on the main page: the decoded grid and its layout, the
// scroll position and viewport, the filter, the selection, thumbnails and captions,
// and the routines that fetch the grid and the timeline and keep the user's place.
// The main page owns one of these; its views read it and call its methods.
import { tick } from 'svelte';
import type { TimelineRow } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import { cloneOptions, defaultOptions, type AppOptions } from '$lib/options';
import { CaptionCache } from './captions';
import { decodeGridReply, emptyGrid, flagEdited, type FolderGroup } from './grid-reply';
import { emptyFilter, filterActive, gridFilterArg, timelineFilterArg, type LibraryFilter } from './library-filter';
import {
	clampScroll,
	computeLayout,
	currentFolder,
	EMPTY_LAYOUT,
	folderOffsets,
	groupSizes,
	layoutParams,
	rowBlockOf,
	visibleRange,
	type GridLayout,
	type LayoutMode
} from './layout';
import { countMedia, groupMediaCounts, type MediaCounts } from './media-counts';
import { RefreshThrottle } from './refresh-throttle';
import { indexOfId, restoreFetchAnchor, restoreResizeAnchor, takeFetchAnchor, takeResizeAnchor } from './scroll-anchor';
import { Selection } from './selection';
import { ThumbState } from './thumbs';
import type { Timers } from './timers';

export type { Message } from '$lib/i18n/message';
import type { Message } from '$lib/i18n/message';

export interface GridFigures {
	n: number;
	fetchMs: number;
	layoutMs: number;
}

export interface FetchOptions {
	keepViewer?: boolean;
	viewerId?: number | null;
	includeId?: number | null;
}

export class LibraryState {
	// ---- library data ----
	groups = $state.raw<FolderGroup[]>([]);
	ids = $state.raw<Uint32Array>(emptyGrid().ids);
	// Plain: replaced together with `ids`, which is what views depend on; a rotation
	// replaces it and lays the grid out again.
	aspects: Float32Array = emptyGrid().aspects;
	// Replaced as a whole by the grid and by the library actions (star, rating,
	// rotation), so that the views that read an item's flags follow.
	flags = $state.raw<Uint32Array>(emptyGrid().flags);
	timeline = $state.raw<TimelineRow[]>([]);
	layout = $state.raw<GridLayout>(EMPTY_LAYOUT);
	offsets = $state.raw<number[]>([]);
	// Null until the first grid arrived: the status shows "loading" until then.
	counts = $state<(MediaCounts & { folders: number }) | null>(null);
	// Photos and videos of each folder group (grouped by folder, for the headers).
	groupCounts = $state.raw<MediaCounts[]>([]);
	readonly gridFetches = new RequestCounter();
	readonly timelineFetches = new RequestCounter();
	refreshOnViewerClose = false;

	// ---- view ----
	layoutMode = $state<LayoutMode>('grid');
	cellSize = $state(160);
	scrollTop = $state(0);
	viewportWidth = $state(1200);
	viewportHeight = $state(800);
	// Any scroll, and any move of the user, voids the restoring of a place that was taken before.
	readonly scrolls = new RequestCounter();
	readonly interactions = new RequestCounter();
	readonly #resizes = new RequestCounter();
	viewerIndex = $state(-1);
	// The id of the item in the viewer, while it is open.
	get viewedId(): number | null {
		return this.viewerIndex >= 0 ? (this.ids[this.viewerIndex] ?? null) : null;
	}
	options = $state<AppOptions>(cloneOptions(defaultOptions));
	filter = $state<LibraryFilter>(emptyFilter());
	includeId: number | null = null;
	readonly openings = new RequestCounter();

	// ---- selection ----
	selection = new Selection();
	selectionTick = $state(0);
	multiSelect = $state(false);

	// ---- thumbnails and captions ----
	thumbs = new ThumbState();
	revisionTick = $state(0);
	captionTick = $state(0);
	captionInvalidation = $state(0);
	captions: CaptionCache;

	statusMessage = $state<Message | null>(null);
	metricsDone = $state(false);

	readonly grouped = $derived(this.options.ui.media_sort === 'taken_at');
	readonly captionsShown = $derived(this.options.ui.thumbnail_label !== 'none');
	readonly visibleBlocks = $derived.by(() => {
		const [from, to] = visibleRange(this.layout.blocks, this.scrollTop, this.viewportHeight);
		return this.layout.blocks.slice(from, to);
	});
	readonly currentFolder = $derived(currentFolder(this.layout, this.groups.length, this.grouped, this.scrollTop));
	readonly filterActive = $derived(filterActive(this.filter));

	#scroller: HTMLElement | null = null;
	#refreshTimer: unknown = null;
	readonly throttle: RefreshThrottle;

	constructor(
		private readonly commands: Pick<Commands, 'grid' | 'timeline' | 'thumbnailLabels'>,
		private readonly timers: Timers,
		private readonly afterUpdate: () => Promise<void> = tick
	) {
		this.captions = new CaptionCache(
			(ids, tags) => this.commands.thumbnailLabels(ids, tags),
			timers,
			() => (this.captionTick += 1)
		);
		this.throttle = new RefreshThrottle(() => this.throttledRun(), timers);
	}

	// ---- the scroller ----

	attachScroller(el: HTMLElement | null): void {
		this.#scroller = el;
	}

	// The grid's scroller: where the focus rests when nothing else holds it.
	gridElement(): HTMLElement | null {
		return this.#scroller;
	}

	setScrollTop(top: number): void {
		const clamped = clampScroll(top, this.layout.totalHeight, this.viewportHeight);
		if (this.#scroller) this.#scroller.scrollTop = clamped;
		this.scrollTop = this.#scroller ? this.#scroller.scrollTop : clamped;
	}

	// A scroll of the grid, by the user or the page.
	scrolled(top: number): void {
		this.scrolls.invalidate();
		this.scrollTop = top;
	}

	#measure(): void {
		const el = this.#scroller;
		if (!el) return;
		this.viewportWidth = Math.round(el.clientWidth);
		this.viewportHeight = Math.round(el.clientHeight);
	}

	// After the size observer: nothing when the rounded size is unchanged; otherwise the
	// layout follows and the block that was at the top stays there.
	async resized(width: number, height: number): Promise<void> {
		width = Math.round(width);
		height = Math.round(height);
		if (width === this.viewportWidth && height === this.viewportHeight) return;
		const anchor = this.ids.length > 0 ? takeResizeAnchor(this.layout, this.groups, this.ids, this.scrollTop) : null;
		const interaction = this.interactions.latest();
		const grid = this.gridFetches.latest();
		const resize = this.#resizes.next();
		this.viewportWidth = width;
		this.viewportHeight = height;
		this.relayout();
		await this.afterUpdate();
		if (!anchor || !this.interactions.isCurrent(interaction) || !this.gridFetches.isCurrent(grid) || !this.#resizes.isCurrent(resize)) return;
		const top = restoreResizeAnchor(anchor, this.layout, this.groups, this.ids, this.viewportHeight);
		if (top !== null) this.setScrollTop(top);
	}

	// ---- layout ----

	relayout(): number {
		const start = this.timers.now();
		const params = layoutParams(this.viewportWidth, this.grouped, this.captionsShown);
		const sizes = groupSizes(this.groups, this.ids.length, this.grouped);
		this.layout = computeLayout(this.layoutMode, sizes, this.aspects, params, this.cellSize);
		this.offsets = folderOffsets(this.layout, this.groups, this.grouped);
		return this.timers.now() - start;
	}

	setLayoutMode(mode: LayoutMode): void {
		if (mode === this.layoutMode) return;
		this.layoutMode = mode;
		this.relayout();
	}

	setCellSize(size: number): void {
		const next = Math.min(320, Math.max(64, Math.round(size / 8) * 8));
		if (next === this.cellSize) return;
		this.cellSize = next;
		this.relayout();
	}

	// ---- fetching ----

	// Replies of requests that a newer one overtook are dropped; so is a plain refresh
	// that arrives while the viewer is open (it runs when the viewer closes).
	async fetchGrid(o: FetchOptions = {}): Promise<GridFigures | null> {
		const ticket = this.gridFetches.next();
		const scroll = this.scrolls.latest();
		const viewerOpenAtStart = this.viewerIndex >= 0;
		if (this.viewerIndex >= 0 && !o.keepViewer) {
			this.refreshOnViewerClose = true;
			return null;
		}
		const anchor = this.viewerIndex < 0 && this.layout.blocks.length > 0 ? takeFetchAnchor(this.layout, this.ids, this.scrollTop) : null;
		this.recomputeSelection();
		const arg = gridFilterArg($state.snapshot(this.filter) as LibraryFilter, o.includeId ?? this.includeId ?? null);
		const started = this.timers.now();
		const reply = await this.commands.grid(arg);
		const fetchMs = this.timers.now() - started;
		if (!this.gridFetches.isCurrent(ticket)) return null;
		if (this.viewerIndex >= 0 && !o.keepViewer) {
			this.refreshOnViewerClose = true;
			return null;
		}
		const grid = decodeGridReply(reply);
		// A viewer opened while the request ran stays on the item it shows.
		const viewerId = viewerOpenAtStart ? o.viewerId : this.viewedId;

		this.thumbs.edited.clear();
		for (let i = 0; i < grid.ids.length; i++) if (flagEdited(grid.flags[i])) this.thumbs.edited.add(grid.ids[i]);
		this.selection.carryOver(this.ids, grid, o.keepViewer === true);
		this.captions.invalidateAll();
		this.captionInvalidation += 1;

		this.aspects = grid.aspects;
		this.flags = grid.flags;
		this.groups = grid.groups;
		this.ids = grid.ids;
		this.recomputeSelection();

		if (o.keepViewer && this.viewerIndex >= 0) {
			this.viewerIndex = viewerId != null ? indexOfId(grid.ids, viewerId) : -1;
		}
		this.#measure();
		const layoutMs = this.relayout();
		this.counts = { ...countMedia(grid.flags), folders: grid.groups.length };
		this.groupCounts = groupMediaCounts(grid.groups, grid.flags);

		if (!o.keepViewer && anchor) {
			await this.afterUpdate();
			if (this.gridFetches.isCurrent(ticket) && this.scrolls.isCurrent(scroll)) {
				const top = restoreFetchAnchor(anchor, this.layout, this.ids, this.viewportHeight);
				if (top !== null) this.setScrollTop(top);
			}
		}
		return { n: grid.ids.length, fetchMs, layoutMs };
	}

	async fetchTimeline(): Promise<{ rows: number; fetchMs: number } | null> {
		const ticket = this.timelineFetches.next();
		const started = this.timers.now();
		const rows = await this.commands.timeline(timelineFilterArg($state.snapshot(this.filter) as LibraryFilter));
		if (!this.timelineFetches.isCurrent(ticket)) return null;
		this.timeline = Array.isArray(rows) ? rows : [];
		return { rows: this.timeline.length, fetchMs: this.timers.now() - started };
	}

	async fetchBoth(o: FetchOptions = {}): Promise<GridFigures | null> {
		const [figures] = await Promise.all([this.fetchGrid(o), this.fetchTimeline()]);
		return figures;
	}

	// A change of the filter: replies in flight are voided at once; after the delay the
	// view goes back to the top and fetches (the grid alone for the period and month).
	scheduleRefresh(delayMs = 0, gridOnly = false): void {
		this.openings.invalidate();
		this.includeId = null;
		this.cancelScheduledRefresh();
		this.gridFetches.invalidate();
		if (!gridOnly) this.timelineFetches.invalidate();
		this.#refreshTimer = this.timers.setTimeout(() => {
			this.#refreshTimer = null;
			if (this.viewerIndex < 0) this.setScrollTop(0);
			const work = gridOnly ? this.fetchGrid() : this.fetchBoth();
			work.catch(() => (this.statusMessage = { key: 'page.msg.noRefresh' }));
		}, delayMs);
	}

	cancelScheduledRefresh(): void {
		if (this.#refreshTimer !== null) this.timers.clearTimeout(this.#refreshTimer);
		this.#refreshTimer = null;
	}

	// The run of the throttled refresh that change signals ask for.
	async throttledRun(): Promise<void> {
		try {
			await this.fetchBoth();
		} catch {
			this.statusMessage = { key: 'page.msg.noRefresh' };
			return;
		}
		if (this.thumbs.failed.size > 0) {
			this.thumbs.retryFailed();
			this.revisionTick += 1;
		}
	}

	// A change of the filter by the user: like every action, it replaces the status line.
	setFilter(next: LibraryFilter, delayMs = 0, gridOnly = false): void {
		this.filter = next;
		this.statusMessage = null;
		this.scheduleRefresh(delayMs, gridOnly);
	}

	// ---- selection ----

	recomputeSelection(): void {
		this.selection.recompute({ ids: this.ids, flags: this.flags }, this.thumbs.edited);
		this.selectionTick += 1;
	}

	isSelected(id: number): boolean {
		void this.selectionTick;
		return this.selection.has(id);
	}

	// Brings the row of position p into view with 8 pixels to spare.
	revealPosition(p: number): void {
		const b = rowBlockOf(this.layout.blocks, p);
		if (b < 0) return;
		const block = this.layout.blocks[b];
		if (block.y < this.scrollTop) this.setScrollTop(block.y - 8);
		else if (block.y + block.height > this.scrollTop + this.viewportHeight) this.setScrollTop(block.y + block.height - this.viewportHeight + 8);
	}

	// The positions [s, e) of folder group `folder` (grouped by folder: contiguous).
	folderRange(folder: number): [number, number] {
		if (!this.grouped) return folder === 0 ? [0, this.ids.length] : [0, 0];
		const sizes = groupSizes(this.groups, this.ids.length, true);
		let s = 0;
		for (let i = 0; i < folder; i++) s += sizes[i] ?? 0;
		return [s, s + (sizes[folder] ?? 0)];
	}

	// ---- local changes after an action ----

	// Applies `change` to the flags of every listed id in the grid; returns their positions.
	updateFlags(ids: ReadonlySet<number>, change: (flags: number, position: number) => number): number[] {
		const next = Uint32Array.from(this.flags);
		const touched: number[] = [];
		for (let i = 0; i < this.ids.length; i++) {
			if (!ids.has(this.ids[i])) continue;
			next[i] = change(next[i], i);
			touched.push(i);
		}
		this.flags = next;
		return touched;
	}

	// A quarter turn of the items at these positions: each aspect becomes its reciprocal
	// and the grid is laid out again.
	turnAspects(positions: readonly number[]): void {
		if (positions.length === 0) return;
		const next = Float32Array.from(this.aspects);
		for (const p of positions) if (next[p] > 0) next[p] = 1 / next[p];
		this.aspects = next;
		this.relayout();
	}

	// ---- thumbnails ----

	bumpRevisions(): void {
		this.revisionTick += 1;
	}

	close(): void {
		this.cancelScheduledRefresh();
		this.throttle.close();
		this.captions.close();
		this.gridFetches.invalidate();
		this.timelineFetches.invalidate();
	}
}
