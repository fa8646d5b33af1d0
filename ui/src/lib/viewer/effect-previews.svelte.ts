// The small pictures of the effect cards: eight candidate edits rendered by the back end
// after 100 ms of quiet, fetched again only when the request changes, and released when
// replaced, when the photo changes and when the viewer closes.
import type { Edit, Id } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import { effectCandidates } from './edit-controls';

export const PREVIEW_QUIET_MS = 100;

export interface EffectPreviewDeps {
	commands: Pick<Commands, 'effectPreviews'>;
	objectUrl: (bytes: Uint8Array) => string;
	release: (url: string) => void;
	setTimer: (f: () => void, ms: number) => unknown;
	clearTimer: (handle: unknown) => void;
}

export interface PreviewInputs {
	id: Id;
	video: boolean;
	effectsOpen: boolean;
	loaded: boolean;
	edit: Edit;
}

export class EffectPreviews {
	urls = $state.raw<string[]>([]);
	// a message key, or empty
	status = $state('');
	#heldId: Id = -1;
	#lastKey: string | null = null;
	#succeeded = false;
	readonly #requests = new RequestCounter();
	#timer: unknown = null;

	constructor(private readonly d: EffectPreviewDeps) {}

	update(i: PreviewInputs): void {
		if (this.#timer !== null) {
			this.d.clearTimer(this.#timer);
			this.#timer = null;
		}
		this.#requests.invalidate();
		if (i.id !== this.#heldId) {
			this.#releaseAll();
			this.#heldId = i.id;
			this.#lastKey = null;
			this.#succeeded = false;
			this.status = '';
		}
		if (!i.effectsOpen) return;
		if (i.video) {
			this.#releaseAll();
			this.status = 'viewer.effectError.unsupportedVideo';
			return;
		}
		if (!i.loaded) {
			this.status = 'viewer.infoLoading';
			return;
		}
		const candidates = effectCandidates(i.edit);
		const key = `${i.id}:${JSON.stringify(candidates)}`;
		if (key === this.#lastKey && this.#succeeded) return;
		this.#releaseAll();
		this.status = 'viewer.previewCreating';
		const request = this.#requests.latest();
		this.#timer = this.d.setTimer(() => {
			this.#timer = null;
			void this.#fetch(request, i.id, key, candidates);
		}, PREVIEW_QUIET_MS);
	}

	async #fetch(request: number, id: Id, key: string, candidates: Edit[]): Promise<void> {
		this.#lastKey = key;
		this.#succeeded = false;
		let reply: unknown;
		try {
			reply = await this.d.commands.effectPreviews(id, candidates);
			if (!Array.isArray(reply) || reply.length !== 8) throw new Error('bad reply');
		} catch {
			if (this.#requests.isCurrent(request) && id === this.#heldId) {
				this.#releaseAll();
				this.#lastKey = null;
				this.status = 'viewer.effectError.unsupportedFormat';
			}
			return;
		}
		const urls = (reply as ArrayLike<number>[]).map((bytes) => this.d.objectUrl(Uint8Array.from(bytes)));
		if (!this.#requests.isCurrent(request) || id !== this.#heldId) {
			urls.forEach((u) => this.d.release(u));
			return;
		}
		this.#releaseAll();
		this.urls = urls;
		this.#succeeded = true;
		this.status = '';
	}

	#releaseAll(): void {
		this.urls.forEach((u) => this.d.release(u));
		this.urls = [];
	}

	close(): void {
		if (this.#timer !== null) this.d.clearTimer(this.#timer);
		this.#timer = null;
		this.#requests.invalidate();
		this.#releaseAll();
	}
}
