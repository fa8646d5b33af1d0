// The visual (semantic) search dialog's state: the model's readiness when it opens, preparing the
// model when it is not prepared (polling every 800 ms until it is ready or has failed), the search itself, its stop, and
// opening a result in the library. Its failures stay in the dialog's message line.
import type { AutoTagStatus, SemanticHit } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import { errorText } from '$lib/i18n/format';
import type { Message } from '$lib/i18n/message';
import type { Timers } from '$lib/library/timers';

export const PREPARE_POLL_MS = 800;

// A catalogue text with its parameters, or a text as the back end wrote it.
export type SemanticMessage = Message;

export interface SemanticDeps {
	commands: Pick<Commands, 'autoTagStatus' | 'prepareAutoTagModel' | 'semanticSearch' | 'stopAutoTagScan'>;
	timers: Timers;
	// Searching shows the library without the item that was kept in view for an earlier opening.
	clearIncludeId: () => void;
	// Shows the result in the library; resolves with the message to show when it could not.
	openResult: (hit: SemanticHit) => Promise<SemanticMessage | null>;
	// The dialog closed: the page gives the focus back.
	closed?: () => void;
}

export function readyFor(status: Pick<AutoTagStatus, 'ready' | 'running' | 'preparing'>): boolean {
	return status.ready && !status.running && !status.preparing;
}

export class SemanticSearch {
	open = $state(false);
	query = $state('');
	searching = $state(false);
	preparing = $state(false);
	stopping = $state(false);
	ready = $state(false);
	// The model is prepared (tagging may still be busy with it): nothing left to prepare.
	modelReady = $state(false);
	message = $state<SemanticMessage | null>(null);
	results = $state.raw<SemanticHit[]>([]);

	readonly #requests = new RequestCounter();

	constructor(private readonly d: SemanticDeps) {}

	get busy(): boolean {
		return this.searching || this.preparing;
	}
	get canSearch(): boolean {
		return this.query.trim() !== '' && this.ready && !this.busy;
	}

	async show(): Promise<void> {
		if (this.open || this.searching) return;
		const generation = this.#requests.next();
		this.open = true;
		this.message = { key: 'page.semantic.modelInfo' };
		try {
			const s = await this.d.commands.autoTagStatus();
			if (!this.#requests.isCurrent(generation)) return;
			this.ready = readyFor(s);
			this.modelReady = s.ready;
			if (!s.ready) this.message = { key: 'page.semantic.modelMissing' };
			else if (!this.ready) this.message = { key: 'page.semantic.autoTagBusy' };
		} catch (e) {
			if (this.#requests.isCurrent(generation)) this.message = { key: 'page.semantic.statusFailed', params: { error: errorText(e) } };
		}
	}

	async prepare(): Promise<void> {
		if (this.busy) return;
		const generation = this.#requests.latest();
		this.preparing = true;
		this.message = { key: 'page.semantic.preparing' };
		try {
			await this.d.commands.prepareAutoTagModel();
			for (;;) {
				const s = await this.d.commands.autoTagStatus();
				if (!this.#requests.isCurrent(generation)) return;
				if (s.ready) {
					this.ready = true;
					this.modelReady = true;
					this.message = { key: 'page.semantic.ready' };
					return;
				}
				if (!s.preparing && !s.running) {
					this.message = s.message ? { text: s.message } : { key: 'page.semantic.prepareFailed' };
					return;
				}
				await new Promise<void>((r) => this.d.timers.setTimeout(r, PREPARE_POLL_MS));
				if (!this.#requests.isCurrent(generation)) return;
			}
		} catch (e) {
			if (this.#requests.isCurrent(generation)) this.message = { key: 'page.semantic.prepareFailedDetail', params: { error: errorText(e) } };
		} finally {
			this.preparing = false;
			this.stopping = false;
		}
	}

	async search(): Promise<void> {
		const query = this.query.trim();
		if (query === '' || this.searching || !this.ready) return;
		const generation = this.#requests.latest();
		this.d.clearIncludeId();
		this.searching = true;
		this.results = [];
		this.message = { key: 'page.semantic.running' };
		try {
			const hits = await this.d.commands.semanticSearch(query);
			if (!this.#requests.isCurrent(generation)) return;
			this.results = hits;
			this.message = hits.length > 0 ? { key: 'page.semantic.resultsCount', params: { count: hits.length } } : { key: 'page.semantic.noResults' };
		} catch (e) {
			if (this.#requests.isCurrent(generation)) this.message = { text: errorText(e) };
		} finally {
			this.searching = false;
			this.stopping = false;
		}
	}

	// Sent without waiting: the search or the preparation ends by itself and says so.
	stop(): void {
		if (!this.busy || this.stopping) return;
		this.stopping = true;
		const generation = this.#requests.latest();
		// A refused stop says why and may be asked again.
		void this.d.commands.stopAutoTagScan().catch((e) => {
			if (!this.#requests.isCurrent(generation) || !this.busy) return;
			this.stopping = false;
			this.message = { text: errorText(e) };
		});
	}

	async openHit(hit: SemanticHit): Promise<void> {
		if (this.busy) return;
		const failure = await this.d.openResult(hit);
		if (failure) this.message = failure;
		else this.close();
	}

	close(): void {
		if (this.busy) return;
		this.#requests.invalidate();
		const wasOpen = this.open;
		this.open = false;
		if (wasOpen) this.d.closed?.();
	}
}
