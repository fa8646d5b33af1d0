// What the viewer knows of its current item and loads for it: the details (media_info),
// the playable form of a video (prepare_video), the camera rows and the histogram of the
// information panel, and the removal of a tag from the item. Every reply is checked
// against the load epoch and the id it was asked for, and dropped when the user moved on
// (a newer request of the same kind also voids an older one).
import type { Edit, Id, MediaInfo, PrepareVideoReply } from '$lib/backend-types';
import type { Commands } from '$lib/commands';
import { RequestCounter } from '$lib/guards';
import type { Locale, Lookup } from '$lib/i18n/catalogue';
import { errorText } from '$lib/i18n/format';
import { histogramBins, histogramPaths } from './details';
import { logFailure } from '$lib/quiet-failure';

export type ViewerCommands = Pick<Commands, 'mediaInfo' | 'prepareVideo' | 'cameraInfo' | 'editTag' | 'setAutoTagStatus'>;

export interface ViewerModelDeps {
	commands: ViewerCommands;
	translate: Lookup;
	// RGBA bytes of a picture at its natural size (the histogram's source).
	pixelsOf: (url: string) => Promise<ArrayLike<number>>;
	// The user tags or automatic tags of that item changed.
	tagsChanged: (id: Id) => void;
	// The current id changed (the edit state starts over), and its first details arrived.
	itemChanged?: (id: Id) => void;
	detailsLoaded?: (id: Id, info: MediaInfo | null) => void;
}

export class ViewerModel {
	// The last media_info reply for the current id; null while loading and for an item
	// that is no longer managed.
	details = $state.raw<MediaInfo | null>(null);
	// The id whose details were first loaded (-1: none); edit state belongs to it.
	loadedId = $state(-1);
	detailsError = $state.raw<{ id: Id; message: string } | null>(null);
	// The stored edit of the loaded photo (crop, straighten and trim are drawn from it).
	edit = $state.raw<Edit>({});
	// prepare_video's reply for the current video; empty while pending.
	videoState = $state<PrepareVideoReply | ''>('');
	// The id whose full picture has loaded, and the id whose picture or video failed.
	fullLoadedId = $state(-1);
	failedId = $state(-1);
	cameraRows = $state.raw<[string, string][]>([]);
	histogram = $state.raw<string[] | null>(null);
	// A message about a tag removal, shown until dismissed.
	alert = $state<string | null>(null);

	#currentId = -1;
	readonly #epochs = new RequestCounter();
	readonly #detailsLoads = new RequestCounter();
	readonly #panelRequests = new RequestCounter();

	constructor(private readonly d: ViewerModelDeps) {}

	get currentId(): number {
		return this.#currentId;
	}

	// A navigation: replies to requests made before it are dropped.
	raiseEpoch(): void {
		this.#epochs.invalidate();
	}

	// The current id changed, or the host changed the items' flags or automatic tags.
	show(id: Id, isVideo: boolean): void {
		if (id !== this.#currentId) {
			this.#epochs.invalidate();
			this.#currentId = id;
			this.loadedId = -1;
			this.edit = {};
			this.details = null;
			this.alert = null;
			this.d.itemChanged?.(id);
			if (isVideo) void this.#prepareVideo(id);
		}
		// A reload of the same item (after a rotation or a tag change) keeps the shown
		// details until the new reply replaces them, so the picture does not blink.
		void this.loadDetails();
	}

	async loadDetails(): Promise<void> {
		const id = this.#currentId;
		const epoch = this.#epochs.latest();
		const load = this.#detailsLoads.next();
		this.detailsError = null;
		const current = () => id === this.#currentId && this.#epochs.isCurrent(epoch) && this.#detailsLoads.isCurrent(load);
		let info: MediaInfo | null;
		try {
			info = await this.d.commands.mediaInfo(id);
		} catch (e) {
			if (current()) this.detailsError = { id, message: this.d.translate('viewer.infoLoadError', { error: errorText(e) }) };
			return;
		}
		if (!current()) return;
		this.details = info && typeof info === 'object' ? info : null;
		if (this.loadedId === id) return;
		this.loadedId = id;
		this.edit = this.details?.edit ?? {};
		this.d.detailsLoaded?.(id, this.details);
	}

	async #prepareVideo(id: Id): Promise<void> {
		this.videoState = '';
		let reply: PrepareVideoReply | 'unsupported';
		try {
			reply = await this.d.commands.prepareVideo(id);
		} catch {
			reply = 'unsupported';
		}
		if (id === this.#currentId) this.videoState = typeof reply === 'string' ? reply : 'unsupported';
	}

	// ---- the shown picture or video ----

	fullLoaded(id: Id): void {
		if (id === this.#currentId) this.fullLoadedId = id;
	}

	loadFailed(id: Id): void {
		if (id === this.#currentId) this.failedId = id;
	}

	// The note at the foot of the stage for the current item: a clip being converted, or a
	// clip or a photo whose format cannot be shown.
	stageNote(id: Id, isVideo: boolean): string | null {
		const failed = this.failedId === id && id >= 0;
		if (!isVideo) return failed ? 'viewer.photoUnsupported' : null;
		if (this.videoState === '') return 'viewer.videoConverting';
		return failed || this.videoState === 'unsupported' ? 'viewer.videoUnsupported' : null;
	}

	// ---- information panel ----

	// The panel opened, or the item or the locale changed while it is open.
	async loadPanel(id: Id, locale: Locale, thumbUrl: string): Promise<void> {
		const request = this.#panelRequests.next();
		this.cameraRows = [];
		this.histogram = null;
		const current = () => this.#panelRequests.isCurrent(request) && id === this.#currentId;
		void this.d
			.pixelsOf(thumbUrl)
			.then((pixels) => {
				if (current()) this.histogram = histogramPaths(histogramBins(pixels));
			})
			.catch(logFailure('the histogram'));
		try {
			const rows = await this.d.commands.cameraInfo(id, locale);
			if (current()) this.cameraRows = Array.isArray(rows) ? rows : [];
		} catch (e) {
			// The panel says there is no photo information.
			logFailure('camera_info')(e);
		}
	}

	closePanel(): void {
		this.#panelRequests.invalidate();
	}

	// ---- tags ----

	async removeTag(tag: string): Promise<void> {
		const id = this.#currentId;
		try {
			await this.d.commands.editTag([id], tag, false);
		} catch (e) {
			this.alert = this.d.translate('viewer.removeTagFailed', { error: errorText(e) });
			return;
		}
		this.d.tagsChanged(id);
		if (id === this.#currentId) await this.loadDetails();
	}

	async removeAutoTag(conceptId: string): Promise<void> {
		const id = this.#currentId;
		let warnings: string[];
		try {
			const reply = await this.d.commands.setAutoTagStatus(id, conceptId, 'rejected');
			warnings = Array.isArray(reply?.warnings) ? reply.warnings : [];
		} catch (e) {
			this.alert = this.d.translate('viewer.removeAutoTagFailed', { error: errorText(e) });
			return;
		}
		if (warnings.length > 0) this.alert = warnings.join('\n');
		this.d.tagsChanged(id);
		if (id === this.#currentId) await this.loadDetails();
	}

	close(): void {
		this.#epochs.invalidate();
		this.#panelRequests.invalidate();
		this.#currentId = -1;
	}
}
