// The menu of a right-clicked item on the main page: opening it for an item (which the
// selection then holds), the record it shows, closing it, and carrying out its entries.
// Opening asks the back end for the item's name and folder; a reply that arrives after
// the menu was closed or opened again is dropped.
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import { errorText } from '$lib/i18n/format';
import { runContextAction, type BuiltContextAction, type ContextActionDeps, type ContextMenuRecord } from '$lib/library/context-menu';
import type { FolderGroup } from '$lib/library/grid-reply';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { selectedPhotos } from '$lib/library/selection';

// The folder of the item at position p when the back end did not name one: its group
// when the grid is grouped by folder, the only group otherwise.
export function folderIdAt(p: number, groups: readonly Pick<FolderGroup, 'id' | 'count'>[], grouped: boolean): number | null {
	if (!grouped) return groups.length === 1 ? groups[0].id : null;
	let start = 0;
	for (const g of groups) {
		if (p < start + g.count) return g.id;
		start += g.count;
	}
	return null;
}

export interface ItemMenuDeps extends Omit<ContextActionDeps, 'commands' | 'setStatus'> {
	lib: LibraryState;
	commands: Pick<Commands, 'mediaInfo'> & ContextActionDeps['commands'];
	// After the menu selected its item alone.
	selectionChanged: () => void;
}

export class ItemMenu {
	record = $state<ContextMenuRecord | null>(null);
	#requests = new RequestCounter();

	constructor(private readonly d: ItemMenuDeps) {}

	close(): void {
		this.#requests.invalidate();
		this.record = null;
	}

	isCurrent(generation: number): boolean {
		return this.#requests.isCurrent(generation) && this.record !== null;
	}

	// A press outside the open menu closes it.
	pressed(inside: boolean): void {
		if (this.record && !inside) this.close();
	}

	async open(p: number, x: number, y: number): Promise<void> {
		const { lib } = this.d;
		this.close();
		const id = lib.ids[p];
		if (!lib.selection.has(id)) {
			lib.selection.selectOnly(p, lib);
			this.d.selectionChanged();
		}
		const generation = this.#requests.next();
		let info;
		try {
			info = await this.d.commands.mediaInfo(id);
		} catch (e) {
			if (this.#requests.isCurrent(generation)) lib.statusMessage = { key: 'page.msg.filename', params: { error: errorText(e) } };
			return;
		}
		if (!this.#requests.isCurrent(generation) || !info?.filename) return;
		const folderId = typeof info.folder_id === 'number' ? info.folder_id : folderIdAt(p, lib.groups, lib.grouped);
		this.record = {
			id,
			folderId,
			filename: info.filename,
			selectedIds: [...lib.selection.ids],
			photoIds: selectedPhotos(lib.selection.ids, lib),
			x,
			y,
			generation
		};
	}

	run(action: BuiltContextAction, menu: ContextMenuRecord): Promise<void> {
		const { lib, commands, openUrl, writeClipboard, setMediaError, openViewer, rotate, resetEdits, openRemove } = this.d;
		return runContextAction(action, menu, {
			commands,
			openUrl,
			writeClipboard,
			setStatus: (m) => (lib.statusMessage = m),
			setMediaError,
			openViewer,
			rotate,
			resetEdits,
			openRemove
		});
	}
}
