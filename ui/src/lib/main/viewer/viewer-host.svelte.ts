// The main page's side of the viewer: opening it at a position (the library's place is
// kept), following its moves with a single selection, and closing it (a refresh that was
// held back runs then, the item last shown is selected, and the library scrolls back; a
// viewer opened with a way back, as for a visual-search result, takes that way instead).
// Before another view opens over it, its pending edit saves end first.
import { tick } from 'svelte';
import { errorText } from '$lib/i18n/format';
import { failedMessage } from '$lib/i18n/message';
import type { LibraryState } from '$lib/library/library-state.svelte';

type HostLibrary = Pick<
	LibraryState,
	| 'ids'
	| 'flags'
	| 'selection'
	| 'thumbs'
	| 'viewerIndex'
	| 'scrollTop'
	| 'openings'
	| 'includeId'
	| 'refreshOnViewerClose'
	| 'statusMessage'
	| 'recomputeSelection'
	| 'fetchGrid'
	| 'setScrollTop'
	| 'bumpRevisions'
>;

export interface ViewerHostDeps {
	lib: HostLibrary;
	afterUpdate?: () => Promise<void>;
}

// What the viewer tells its host about the edit of the shown photo, and the requests the
// host's menus and its flush before leaving the viewer call.
export class ViewerEditLink {
	canUndo = $state(false);
	canRedo = $state(false);
	gesture = $state(false);
	undo: () => void = () => {};
	redo: () => void = () => {};
	flush: () => Promise<void> = async () => {};
}

export class ViewerHost {
	// The information panel of the viewer (two-way with the viewer).
	panel = $state(false);
	// The edit panel or the trim controls, and the edit panel's open tab (two-way).
	tools = $state(true);
	editTab = $state<'basic' | 'tuning' | 'effects'>('basic');
	readonly link = new ViewerEditLink();
	#savedScroll = 0;
	#singleAtOpen = false;
	// A close is under way (waiting for the viewer's pending saves).
	closing = $state(false);
	#back: (() => Promise<void>) | null = null;

	constructor(private readonly d: ViewerHostDeps) {}

	get open(): boolean {
		return this.d.lib.viewerIndex >= 0;
	}

	// Opens at position p; `panel` shows the information panel at once. `back`, when given,
	// puts the library back as it was before it was narrowed for this opening; it runs when
	// the viewer closes.
	show(p: number, panel = false, back?: () => Promise<void>): boolean {
		const { lib } = this.d;
		if (p < 0 || p >= lib.ids.length) return false;
		lib.openings.invalidate();
		lib.includeId = null;
		if (lib.viewerIndex < 0) {
			this.#savedScroll = lib.scrollTop;
			this.#singleAtOpen = lib.selection.count === 1;
			this.#back = back ?? null;
			this.tools = true;
			this.editTab = 'basic';
		}
		this.panel = panel;
		lib.viewerIndex = p;
		return true;
	}

	// The viewer moved: a single selection made at opening moves with it.
	moved(p: number): void {
		const { lib } = this.d;
		if (!this.#singleAtOpen || lib.selection.count !== 1 || p < 0 || p >= lib.ids.length) return;
		lib.selection.selectOnly(p, lib);
		lib.recomputeSelection();
	}

	// An edit of that photo was saved in the viewer: its grid cell is refreshed on close.
	edited(id: number): void {
		this.d.lib.thumbs.viewerEdited.add(id);
	}

	// The viewer's pending edit saves, while it is open; they fail when one of them did.
	pendingSaves(): Promise<void> {
		return this.d.lib.viewerIndex >= 0 ? this.link.flush() : Promise.resolve();
	}

	// Another view opens over the viewer: its pending edit saves end first. False, with the
	// reason in the status line, when one of them failed.
	async flushBeforeLeaving(): Promise<boolean> {
		try {
			await this.pendingSaves();
			return true;
		} catch (e) {
			this.d.lib.statusMessage = failedMessage('page.msg.editSave', e);
			return false;
		}
	}

	// Pending edit saves end first; the viewer stays open when one of them failed.
	async close(): Promise<void> {
		const { lib } = this.d;
		if (this.closing || lib.viewerIndex < 0) return;
		this.closing = true;
		try {
			try {
				await this.link.flush();
			} catch (e) {
				// The failed save may be of a photo no longer shown, whose banner is gone: say why the viewer stays.
				lib.statusMessage = { key: 'page.msg.editingSave', params: { error: errorText(e) } };
				return;
			}
			if (lib.viewerIndex < 0) return;
			const lastId = lib.ids[lib.viewerIndex];
			lib.viewerIndex = -1;
			this.panel = false;
			const edited = [...lib.thumbs.viewerEdited];
			const back = this.#back;
			this.#back = null;
			if (back) {
				await this.#goBack(back, edited);
				return;
			}
			if (edited.length > 0 || lib.refreshOnViewerClose) {
				lib.refreshOnViewerClose = false;
				try {
					await lib.fetchGrid();
				} catch {
					lib.statusMessage = { key: 'page.msg.noRefresh' };
				}
				lib.thumbs.revisions.bump(edited);
				lib.thumbs.viewerEdited.clear();
				lib.bumpRevisions();
			}
			const p = lastId === undefined ? -1 : lib.ids.indexOf(lastId);
			if (this.#singleAtOpen && lib.selection.count === 1) {
				if (p >= 0) lib.selection.selectOnly(p, lib);
				else lib.selection.clear();
			}
			lib.selection.anchor = p;
			lib.selection.cursor = p;
			lib.recomputeSelection();
			await (this.d.afterUpdate ?? tick)();
			lib.setScrollTop(this.#savedScroll);
		} finally {
			this.closing = false;
		}
	}

	// The library as it was before the opening; the photos edited meanwhile load again.
	async #goBack(back: () => Promise<void>, edited: number[]): Promise<void> {
		const { lib } = this.d;
		lib.refreshOnViewerClose = false;
		try {
			await back();
		} catch {
			lib.statusMessage = { key: 'page.msg.noRefresh' };
		}
		lib.thumbs.revisions.bump(edited);
		lib.thumbs.viewerEdited.clear();
		lib.bumpRevisions();
	}
}
