// The edit of the photo the viewer shows: the working edit that the preview draws, the
// committed edit that was last sent for saving, the undo and redo lists kept in step with
// the back end, the live preview filter, and the open picture tool. Every control writes
// the working edit first (a preview change); a commit moves the committed edit onto the
// past list and saves the new one through the save chain.
import type { Edit, Id, MediaInfo, PreviewFilter } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import type { Lookup } from '$lib/i18n/catalogue';
import { errorText } from '$lib/i18n/format';
import { needsTables, pageFilter, type PageFilter } from './preview-filter';
import { SaveChain } from './save-chain.svelte';
import { logFailure } from '$lib/quiet-failure';

export type EditCommands = Pick<Commands, 'setEdit' | 'editHistory' | 'editTables' | 'autoEdit'>;
export type ToolName = 'crop' | 'straighten' | 'redeye' | 'retouch' | 'focus';

export interface EditSessionDeps {
	commands: EditCommands;
	translate: Lookup;
	// an edit of that photo was saved
	saved: (id: Id) => void;
}

export class EditSession {
	working = $state.raw<Edit>({});
	committed = $state.raw<Edit>({});
	past = $state.raw<Edit[]>([]);
	future = $state.raw<Edit[]>([]);
	historyMessage = $state<string | null>(null);
	filter = $state.raw<PageFilter | null>(null);
	tool = $state<ToolName | null>(null);
	// The id whose details are loaded (-1: none); commits work only for it.
	loadedId = $state(-1);
	readonly saves: SaveChain;

	// Reactive, so that what depends on the shown photo (its save error) follows a move.
	#currentId = $state(-1);
	readonly #epochs = new RequestCounter();
	// Every change of the working edit: a late automatic fix does not overwrite a newer one.
	readonly #versions = new RequestCounter();
	readonly #tablesRequests = new RequestCounter();

	constructor(private readonly d: EditSessionDeps) {
		this.saves = new SaveChain({
			setEdit: (id, edit, history) => d.commands.setEdit(id, edit, history),
			saved: (id) => d.saved(id)
		});
	}

	get loaded(): boolean {
		return this.loadedId >= 0 && this.loadedId === this.#currentId;
	}

	get canUndo(): boolean {
		return this.past.length > 0;
	}

	get canRedo(): boolean {
		return this.future.length > 0;
	}

	// Worded when drawn, so it follows the language.
	get saveError(): string | null {
		const error = this.saves.errors[this.#currentId];
		return error === undefined ? null : `${this.d.translate('viewer.saveError')} (${error})`;
	}

	// The viewer moved to another id: its edit state starts empty.
	itemChanged(id: Id): void {
		if (id === this.#currentId) return;
		this.#currentId = id;
		this.#epochs.invalidate();
		this.#tablesRequests.invalidate();
		this.loadedId = -1;
		this.working = {};
		this.committed = {};
		this.#versions.invalidate();
		this.past = [];
		this.future = [];
		this.historyMessage = null;
		this.filter = null;
	}

	// The first details of the current id arrived.
	detailsLoaded(id: Id, info: MediaInfo | null): void {
		if (id !== this.#currentId || this.loadedId === id) return;
		this.loadedId = id;
		this.filter = pageFilter(info?.filter);
		const edit = info?.edit ?? {};
		this.committed = edit;
		this.working = edit;
		this.#versions.invalidate();
		this.past = [];
		this.future = [];
		if (this.tool === 'crop') this.tool = null;
		void this.#loadHistory(id, this.#epochs.latest());
	}

	async #loadHistory(id: Id, epoch: number): Promise<void> {
		const current = () => id === this.#currentId && this.#epochs.isCurrent(epoch) && this.past.length === 0 && this.future.length === 0;
		try {
			const h = await this.d.commands.editHistory(id);
			if (!current()) return;
			this.past = Array.isArray(h?.past) ? h.past : [];
			this.future = Array.isArray(h?.future) ? h.future : [];
		} catch (e) {
			if (current()) this.historyMessage = this.d.translate('viewer.historyLoadError', { error: errorText(e) });
		}
	}

	// ---- changes ----

	previewChange(edit: Edit): void {
		this.working = edit;
		this.#versions.invalidate();
		void this.#requestTables(edit);
	}

	commit(edit: Edit): void {
		if (!this.loaded) return;
		this.past = [...this.past, this.committed];
		this.future = [];
		this.#save(edit);
	}

	undo(): void {
		if (!this.loaded || this.past.length === 0) return;
		this.future = [this.committed, ...this.future];
		const edit = this.past[this.past.length - 1];
		this.past = this.past.slice(0, -1);
		this.#save(edit);
	}

	redo(): void {
		if (!this.loaded || this.future.length === 0) return;
		this.past = [...this.past, this.committed];
		const edit = this.future[0];
		this.future = this.future.slice(1);
		this.#save(edit);
	}

	resetAll(): void {
		this.commit({});
	}

	// The cancel of a picture tool.
	revert(): void {
		this.previewChange(this.committed);
	}

	#save(edit: Edit): void {
		this.committed = edit;
		this.previewChange(edit);
		const history = { past: [...this.past], future: [...this.future] };
		// A failure shows in the photo's save-error line; the console keeps its reason too.
		this.saves.save(this.#currentId, edit, history).catch(logFailure('set_edit'));
	}

	// Automatic contrast and/or colour, committed unless the user moved on meanwhile.
	async autoFix(contrast: boolean, color: boolean): Promise<void> {
		if (!this.loaded) return;
		const id = this.#currentId;
		const epoch = this.#epochs.latest();
		const version = this.#versions.latest();
		const base: Edit = { ...this.working };
		if (contrast) delete base.contrast;
		if (color) delete base.color;
		let reply: Edit | null;
		try {
			reply = await this.d.commands.autoEdit(id, contrast, color, base);
		} catch (e) {
			if (id === this.#currentId) this.historyMessage = this.d.translate('viewer.autoFixFailed', { error: errorText(e) });
			return;
		}
		if (reply && typeof reply === 'object' && id === this.#currentId && this.#epochs.isCurrent(epoch) && this.#versions.isCurrent(version)) this.commit(reply);
	}

	async #requestTables(edit: Edit): Promise<void> {
		const request = this.#tablesRequests.next();
		if (!needsTables(edit)) {
			this.filter = null;
			return;
		}
		let reply: PreviewFilter | null;
		try {
			reply = await this.d.commands.editTables(edit);
		} catch (e) {
			// The preview goes on without the tables of this edit; the saved photo has it.
			logFailure('edit_tables')(e);
			return;
		}
		if (this.#tablesRequests.isCurrent(request)) this.filter = pageFilter(reply);
	}

	// ---- picture tools ----

	openTool(tool: ToolName): void {
		if (this.loaded && this.tool === null) this.tool = tool;
	}

	closeTool(): void {
		this.tool = null;
	}
}
