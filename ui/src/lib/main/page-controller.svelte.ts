// The main page's state and wiring: the line to the back end, the library view's state, the
// dialogs and hosted views with what holds the page (page-overlays), the menus, keys and
// status bar, the notices of background work, and the start and end of the page. The page's
// markup creates one while it is set up and binds its views to it.
import { tick } from 'svelte';
import type { AutoTagModelSource, FaceStatus, FastIndexStatus } from '$lib/backend-types';
import { Subscriptions } from '$lib/guards';
import { writeClipboardText } from '$lib/clipboard';
import { messages } from '$lib/i18n/store.svelte';
import type { Message } from '$lib/i18n/message';
import { logFailure } from '$lib/quiet-failure';
import { emptyView } from '$lib/library/empty-view';
import { HoverPreview, loadImage } from '$lib/library/hover.svelte';
import { emptyFilter } from '$lib/library/library-filter';
import { LibraryState } from '$lib/library/library-state.svelte';
import { ReviewDialog } from '$lib/duplicates/review-dialog.svelte';
import { InteractionSignals } from '$lib/library/refresh-throttle';
import { selectedPhotos, selectionRating } from '$lib/library/selection';
import { browserTimers } from '$lib/library/timers';
import { flagVideo, rotationOfId } from '$lib/library/grid-reply';
import { AutoTagsView } from '$lib/auto-tags/auto-tags-view.svelte';
import { modelPlan } from '$lib/auto-tags/model-plan';
import { SemanticSearch } from '$lib/semantic/semantic-search.svelte';
import { PeoplePanel } from '$lib/people/people-panel.svelte';
import { previewFrameUrl } from '$lib/protocol-urls';
import { applySkin } from '$lib/skin';
import { installDragRegions } from '$lib/window-controls';
import { autoTagChangeStep, TrayAutoTags } from './auto-tags/auto-tag-change.svelte';
import { PrepareNotice } from './auto-tags/auto-tag-notice.svelte';
import { AutoTagPoll } from './auto-tags/auto-tag-poll.svelte';
import { createPageFlows } from './import/page-flows';
import { ScanNotices } from './import/scan-notices.svelte';
import { WorkerPause } from './import/worker-pause.svelte';
import { FolderActions } from './library/folder-actions.svelte';
import { ItemMenu } from './library/item-menu.svelte';
import { LibraryActions } from './library/library-actions';
import { installLibraryEffects } from './library/library-effects.svelte';
import { LibraryFolderProbe } from './library/library-folders.svelte';
import { RemoveDialog } from './library/remove-dialog.svelte';
import { ResetDialog } from './library/reset-dialog.svelte';
import { SelectionActions } from './library/selection-actions';
import { messageText, statusLine } from './library/status-line';
import { thumbAddress } from './library/thumb-addresses';
import { menuActionTable } from './menus/menu-actions';
import { pageMenuState, viewerTarget } from './menus/menu-state';
import { buildMenus, onlyBuilt } from './menus/menus';
import { holds, pageOverlays, type OverlayRule, type PageOverlays } from './page-overlays';
import { CommandAvailability, onlyAvailable } from './shell/availability.svelte';
import { PageConnection } from './shell/connection.svelte';
import { libraryEventHandlers, subscribeLibraryEvents } from './shell/library-events';
import { OptionSaves, takeOptions } from './shell/option-saves.svelte';
import { BENCH_DELAY_MS, runPageBench } from './shell/page-bench';
import { listenForBusy, watchSizes } from './shell/page-signals';
import { measureRootSizes, RootSizes } from './shell/root-sizes';
import { FocusReturn } from './shell/focus-return';
import { SettingsDialog } from './shell/settings-dialog.svelte';
import { ShutdownState } from './shell/shutdown-state.svelte';
import { runStartSequence, type StartupPhase } from './shell/start-sequence';
import { handleWindowKey } from './shell/window-keys';
import { pageIdle } from './update/update-flow.svelte';
import { takeUpdateOutcome, UpdateState } from './update/update-state.svelte';
import { createExportPrint } from './viewer/export-print';
import { openSemanticResult } from './viewer/semantic-open';
import { SlideshowHost } from './viewer/slideshow-host.svelte';
import { currentFolderSlideshow, slideshowFromHere } from './viewer/slideshow-list';
import { ViewerHost } from './viewer/viewer-host.svelte';

export class PageController {
	readonly connection = new PageConnection();
	readonly commands = this.connection.commands;
	readonly lib = new LibraryState(this.commands, browserTimers);
	readonly hover = new HoverPreview((id) => this.commands.mediaInfo(id), loadImage, browserTimers);
	readonly interaction = new InteractionSignals(
		() => void this.commands.notifyLibraryInteraction().catch(logFailure('notify_library_interaction')),
		browserTimers
	);
	readonly storage = () => localStorage;

	#mounted = false;
	startup = $state<StartupPhase>('starting');
	settingsWarning = $state<Message | null>(null);
	mediaError = $state<Message | null>(null);
	setupWizardRequested = $state(false);
	helpKind = $state<'help' | 'about'>('help');
	timelineOpen = $state(false);

	readonly shutdown = new ShutdownState(
		() => this.pause.pollRule(),
		() => (this.autoTags.stop(), this.pause.close(), this.updateFlow.close(), this.connection.backend?.close())
	);
	readonly pause = new WorkerPause(() => this.commands.workerPauseStatus(), () => this.#mounted && !this.shutdown.shuttingDown, browserTimers);
	readonly update = new UpdateState(this.commands, this.storage);
	readonly notices = new ScanNotices(browserTimers);
	// A scan that has ended, or the automatic tags view, may have changed captions and accepted
	// tags: the views reload, and the viewer reloads the tags of its item at once.
	autoTagTick = $state(0);
	readonly autoTagsChanged = () => {
		this.autoTagTick++;
		const lib = this.lib;
		void autoTagChangeStep(lib, this.autoTagView?.view.selection ?? [], lib.viewedId);
	};
	readonly trayTags = new TrayAutoTags((ids, locale) => this.commands.listAutoTags(ids, locale));
	readonly autoTags = new AutoTagPoll(() => this.commands.autoTagStatus(), browserTimers, this.autoTagsChanged);
	readonly focused = () => (document.activeElement instanceof HTMLElement ? document.activeElement : null);
	// The page's dialogs and views: each gives the focus back to what opened it, else to the grid.
	readonly focusBack = new FocusReturn(() => this.lib.gridElement());
	readonly settings = new SettingsDialog(this.focused, this.focusBack);
	readonly folderManager = new SettingsDialog(this.focused, this.focusBack);
	readonly wizard = new SettingsDialog(this.focused, this.focusBack);
	readonly help = new SettingsDialog(this.focused, this.focusBack);
	readonly flows = createPageFlows({
		commands: this.commands,
		lib: this.lib,
		notices: this.notices,
		pause: this.pause,
		update: this.update,
		storage: this.storage,
		timers: browserTimers,
		setLocale: (l) => messages.setLocale(l),
		translate: (key, params) => messages.translate(key, params),
		setSettingsWarning: (warning) => (this.settingsWarning = warning),
		listenFastIndex: (handler) =>
			this.connection.backend
				? this.connection.backend.listen('fast-index-changed', (e) => handler(e.payload as FastIndexStatus))
				: Promise.reject('not connected')
	});
	readonly imports = this.flows.imports;
	readonly firstScan = this.flows.firstScan;
	readonly updateFlow = this.flows.updateFlow;
	readonly saves = new OptionSaves({
		commands: this.commands,
		lib: this.lib,
		setLocale: (l) => messages.setLocale(l),
		setWarning: (key) => (this.settingsWarning = key ? { key } : null),
		policyChanged: (before, after) => this.updateFlow.policyChanged(before, after)
	});
	readonly folders = new FolderActions({
		lib: this.lib,
		commands: this.commands,
		pickFolder: (title) => this.connection.chooseFolder(title),
		openFolderManager: () => this.folderManager.show(undefined),
		translate: (key) => this.t(key)
	});
	readonly openSetupWizard = () => {
		if (holds(this.overlays, 'setupWizardBlocked')) return;
		this.wizard.show(undefined);
	};
	readonly availability = new CommandAvailability();
	readonly viewer = new ViewerHost({ lib: this.lib });
	readonly actions = new LibraryActions({ lib: this.lib, commands: this.commands, locale: () => messages.locale });
	readonly resetDialog = new ResetDialog({ lib: this.lib, commands: this.commands, locale: () => messages.locale });
	readonly slideshow = new SlideshowHost({
		lib: this.lib,
		blocked: () => holds(this.overlays, 'slideshowBlocked'),
		focused: this.focused,
		leaveViewer: () => this.viewer.flushBeforeLeaving(),
		focusBack: this.focusBack
	});
	readonly selection = new SelectionActions({ lib: this.lib, interaction: this.interaction, openViewer: (p) => this.viewer.show(p) });
	readonly exportPrint = createExportPrint(this.lib, this.viewer, this.connection, { focused: this.focused, focusBack: this.focusBack });
	readonly exportRun = this.exportPrint.exportRun;
	readonly printHost = this.exportPrint.printHost;

	// ---- removal and the duplicate review ----

	review = $state<ReviewDialog | null>(null);
	reviewWorking = $state(false);
	readonly removal: RemoveDialog = new RemoveDialog({
		lib: this.lib,
		commands: this.commands,
		blocked: () => holds(this.overlays, 'removeBlocked') || !this.availability.has('remove_media_items'),
		viewedId: () => this.lib.viewedId,
		closeViewer: () => void this.viewer.close()
	});
	readonly openRemove = (action: 'exclude' | 'trash', ids?: number[], opener: { focus(): void } | null = this.focused()) => {
		this.itemMenu.close();
		this.removal.show(action, ids, opener);
	};
	#reviewOpener: HTMLElement | null = null;
	readonly openDuplicateReview = (opener: HTMLElement | null = this.focused()) => {
		if (holds(this.overlays, 'duplicateReviewBlocked')) return;
		this.#reviewOpener = opener;
		this.review = new ReviewDialog({
			commands: this.commands,
			timers: browserTimers,
			onchanged: () => void this.lib.fetchBoth().catch(() => (this.lib.statusMessage = { key: 'page.msg.noRefresh' })),
			onbusychange: (busy) => (this.reviewWorking = busy),
			onfailure: (m) => (this.lib.statusMessage = m)
		});
	};
	readonly closeDuplicateReview = () => {
		this.review = null;
		void this.focusBack.to(this.#reviewOpener);
		this.#reviewOpener = null;
	};

	readonly itemMenu: ItemMenu = new ItemMenu({
		lib: this.lib,
		commands: this.commands,
		selectionChanged: () => this.selection.changed(),
		openUrl: (url) => this.connection.openUrl(url),
		writeClipboard: (text) => writeClipboardText(text),
		setMediaError: (m) => (this.mediaError = m),
		openViewer: (id, panel) => {
			const p = this.lib.ids.indexOf(id);
			if (p < 0) this.lib.statusMessage = { key: 'page.msg.contextItemUnavailable' };
			else this.viewer.show(p, panel);
		},
		rotate: (ids, delta) => this.actions.rotate(ids, delta),
		resetEdits: () => this.requestReset(null),
		openRemove: (action, ids) => this.openRemove(action, ids)
	});
	readonly requestReset = (focus: HTMLElement | null) => {
		if (this.availability.has('reset_photo_edits')) this.resetDialog.request(focus);
	};
	// The Image menu and Ctrl+R turn the item in the viewer while it is open, else the selection.
	readonly rotateTarget = (delta: 90 | -90) => {
		const lib = this.lib;
		if (lib.viewerIndex >= 0) void this.actions.rotate([lib.ids[lib.viewerIndex]], delta);
		else void this.actions.rotate([...lib.selection.ids], delta);
	};
	readonly libraryFolders = new LibraryFolderProbe(this.commands);
	faceProgress = $state<FaceStatus | null>(null);
	readonly peoplePanel = new PeoplePanel({
		commands: this.commands,
		selectedPersonId: () => this.lib.filter.person_id,
		onselect: (personId) => this.lib.setFilter({ ...this.lib.filter, person_id: personId }),
		onprogress: (status) => (this.faceProgress = status)
	});
	readonly menuActions = menuActionTable({
		lib: this.lib,
		selection: this.selection,
		folders: this.folders,
		saves: this.saves,
		openSettings: (opener) => this.settings.show(opener),
		openSetupWizard: this.openSetupWizard,
		openFolderManager: () => this.folderManager.show(undefined),
		openHelp: (kind, opener) => {
			this.helpKind = kind;
			this.help.show(opener);
		},
		checkUpdates: () => void this.updateFlow.check(true),
		openRemove: (action, opener) => this.openRemove(action, undefined, opener ?? this.focused()),
		openDuplicateReview: (opener) => this.openDuplicateReview(opener instanceof HTMLElement ? opener : this.focused()),
		openAutoTags: (opener) => this.openAutoTags(opener instanceof HTMLElement ? opener : this.focused()),
		closeWindow: () => this.connection.windowHandle?.close(),
		views: {
			viewerOpen: () => this.lib.viewerIndex >= 0,
			closeViewer: () => void this.viewer.close(),
			openViewerAtTarget: () => this.viewer.show(viewerTarget(this.lib)),
			toggleInfoPanel: () => (this.viewer.panel = !this.viewer.panel),
			rotate: this.rotateTarget,
			toggleStar: () => void this.actions.toggleStar(),
			resetEdits: (trigger) => this.requestReset(trigger instanceof HTMLElement ? trigger : null),
			slideshowFromHere: (trigger) => this.slideshow.start(slideshowFromHere(this.lib, this.lib.viewerIndex), trigger),
			slideshowOfFolder: (trigger) => this.slideshow.start(currentFolderSlideshow(this.lib), trigger),
			undo: () => this.viewer.link.undo(),
			redo: () => this.viewer.link.redo(),
			toggleEditPanel: () => (this.viewer.tools = !this.viewer.tools),
			showEditTab: (tab) => {
				this.viewer.tools = true;
				this.viewer.editTab = tab;
			},
			openExport: () => this.exportRun.show(),
			openPrint: (trigger) => void this.printHost.show(trigger)
		}
	});

	// ---- automatic tags and the visual search ----

	// Where preparing the model would take it from (the config reply), and so what it will do.
	autoTagModel = $state<AutoTagModelSource | null>(null);
	readonly modelPlan = $derived(modelPlan(this.autoTagModel, !!this.autoTags.status?.ready));
	readonly prepareNotice = new PrepareNotice();
	readonly prepareShown = $derived(this.prepareNotice.shown(this.autoTags.status));
	// `firstScan`: opened from the first scan's offer to review its suggestions.
	autoTagView = $state<{ view: AutoTagsView; opener: HTMLElement | null; firstScan?: boolean } | null>(null);
	// For the given photos, else the viewed photo, else the selected photos in grid order.
	readonly openAutoTags = async (opener: HTMLElement | null = this.focused(), given?: number[], firstScan = false) => {
		const blocked = () => holds(this.overlays, 'autoTagsBlocked');
		if (blocked()) return;
		const lib = this.lib;
		const viewed = lib.viewerIndex >= 0 && !flagVideo(lib.flags[lib.viewerIndex]) ? [lib.ids[lib.viewerIndex]] : [];
		const ids = given ?? (lib.viewerIndex >= 0 ? viewed : selectedPhotos(lib.selection.ids, lib));
		if (ids.length === 0 || !(await this.viewer.flushBeforeLeaving()) || blocked()) return;
		const view = new AutoTagsView(ids, {
			commands: this.commands,
			now: () => browserTimers.now(),
			locale: () => messages.locale,
			onchanged: this.autoTagsChanged
		});
		this.autoTagView = { view, opener, firstScan };
	};
	readonly closeAutoTags = () => {
		const opener = this.autoTagView?.opener;
		const firstScan = this.autoTagView?.firstScan;
		this.autoTagView?.view.close();
		this.autoTagView = null;
		void this.focusBack.to(opener);
		if (firstScan) void this.firstScan.reviewClosed();
	};
	readonly stopPreparing = async () => {
		const failure = await this.prepareNotice.stop(this.autoTags.status, () => this.commands.stopAutoTagScan());
		if (failure !== null) this.mediaError = { key: 'autoTags.stopError', then: { text: `: ${failure}` } };
	};
	#semanticOpener: HTMLElement | null = null;
	readonly openSemantic = () => {
		if (!this.semantic.open) this.#semanticOpener = this.focused();
		void this.semantic.show();
	};
	readonly semantic: SemanticSearch = new SemanticSearch({
		commands: this.commands,
		timers: browserTimers,
		closed: () => void this.focusBack.to(this.#semanticOpener),
		clearIncludeId: () => (this.lib.includeId = null),
		openResult: (hit) =>
			openSemanticResult(
				{ lib: this.lib, afterUpdate: tick, flush: () => this.viewer.pendingSaves(), openViewer: (p, back) => this.viewer.show(p, false, back) },
				hit
			)
	});

	readonly t = $derived(messages.t);
	readonly locale = $derived(messages.locale);
	readonly shuttingDown = $derived(this.shutdown.shuttingDown);
	// What holds the page now: every "is something open" rule reads this.
	readonly overlays: PageOverlays = $derived(
		pageOverlays({
			shuttingDown: this.shuttingDown,
			viewer: this.viewer,
			itemMenu: this.itemMenu,
			review: this.review !== null,
			reviewWorking: this.reviewWorking,
			exportRun: this.exportRun,
			settings: this.settings,
			folderManager: this.folderManager,
			help: this.help,
			wizard: this.wizard,
			resetDialog: this.resetDialog,
			removal: this.removal,
			slideshow: this.slideshow,
			printHost: this.printHost,
			autoTags: this.autoTagView !== null,
			semantic: this.semantic,
			saves: this.saves
		})
	);
	readonly modalBusy = $derived(holds(this.overlays, 'modalBusy'));
	readonly holds = (rule: OverlayRule) => holds(this.overlays, rule);

	// ---- filter bar, timeline and folders ----

	bar = $state<{ resetPeriodFields(): void } | undefined>();
	readonly allFolders = () => {
		this.lib.setFilter(emptyFilter());
		void tick().then(() => this.bar?.resetPeriodFields());
	};

	// ---- the view of an empty grid ----

	readonly empty = $derived(
		emptyView({
			loaded: this.lib.counts !== null,
			blocks: this.lib.layout.blocks.length,
			filtered: this.lib.filterActive,
			libraryFolders: this.libraryFolders.count
		})
	);

	// ---- menus, keys and the status bar ----

	readonly menus = $derived.by(() => {
		const lib = this.lib;
		void lib.selectionTick;
		const open = this.overlays;
		const state = pageMenuState(lib, {
			modalBusy: this.modalBusy,
			shuttingDown: open.has('shutdown'),
			updatePhase: this.update.status.phase,
			captionBusy: open.has('captionBusy'),
			sortBusy: open.has('sortBusy'),
			folderRefreshBusy: this.folders.refreshBusy,
			optionsOpen: open.has('options'),
			viewerInfoPanel: this.viewer.panel,
			resetBusy: open.has('resetting'),
			setupWizardOpen: open.has('setupWizard'),
			folderManagerOpen: open.has('folderManager'),
			helpOpen: open.has('help'),
			removeDialogIdle: !open.has('remove'),
			slideshowOpen: open.has('slideshow'),
			menuFolderId: this.folders.menuFolderId(),
			duplicateReviewOpen: open.has('duplicateReview'),
			duplicateReviewWorking: open.has('reviewWorking'),
			canUndo: this.viewer.link.canUndo,
			canRedo: this.viewer.link.canRedo,
			editGesture: open.has('editGesture'),
			editPanelShown: this.viewer.tools,
			editTab: this.viewer.editTab,
			exporting: open.has('exporting'),
			exportDialogOpen: open.has('export'),
			printOpen: open.has('print'),
			autoTagsOpen: open.has('autoTags')
		});
		return onlyAvailable(onlyBuilt(buildMenus(state, this.t)), this.availability);
	});

	readonly onWindowKey = (e: KeyboardEvent) => {
		const menuExpanded = !!document.querySelector('.menu-trigger[aria-expanded="true"]');
		const lib = this.lib;
		const page = {
			blocked: holds(this.overlays, 'keysBlocked') || menuExpanded,
			gridEmpty: lib.ids.length === 0,
			selectionCount: lib.selection.count,
			hasCursor: lib.selection.cursor >= 0
		};
		handleWindowKey(e, page, this.selection, { remove: (action) => this.openRemove(action), rotate: this.rotateTarget });
	};

	readonly statusParts = $derived.by(() => {
		void this.lib.selectionTick;
		return statusLine(this.t, this.lib, this.imports.text);
	});
	readonly selectedCount = $derived.by(() => {
		void this.lib.selectionTick;
		return this.lib.selection.count;
	});
	readonly rating = $derived.by(() => {
		void this.lib.selectionTick;
		return selectionRating(this.lib.selection.ids, this.lib);
	});
	readonly video = $derived(this.notices.videoView(this.pause.status.thumbnails.phase));
	readonly selectionPreview = $derived.by(() => {
		void this.lib.selectionTick;
		return [...this.lib.selection.ids].slice(0, 4);
	});
	readonly previewRotation = $derived(rotationOfId(this.lib, this.selectionPreview[0]));
	readonly actionMessage = $derived(this.lib.statusMessage ? messageText(this.t, this.lib.statusMessage) : '');
	videoSafeBottom = $state(98);
	readonly videoRect = (rect: DOMRect | null) => {
		this.videoSafeBottom = rect ? Math.max(98, Math.ceil(window.innerHeight - rect.bottom + 64)) : 98;
	};

	// ---- imports, the first scan's follow-up and the update ----

	readonly workersRunning = $derived(this.pause.status.import.phase === 'running' && this.pause.status.thumbnails.phase === 'running');
	readonly cardShown = $derived(this.imports.cardShown(this.workersRunning));
	readonly reopenShown = $derived(this.imports.reopenShown(this.workersRunning));
	readonly firstScanView = $derived(this.firstScan.notice(this.autoTags.status, true));
	readonly videoPreview = $derived.by(() => {
		const v = this.notices.videoPreview();
		return v ? { filename: v.filename, url: v.stored ? thumbAddress(this.lib, v.id) : previewFrameUrl(v.id) } : null;
	});
	readonly photoPreview = $derived(
		this.imports.preview
			? { mediaId: this.imports.preview.mediaId, filename: this.imports.preview.filename, url: thumbAddress(this.lib, this.imports.preview.mediaId) }
			: null
	);
	readonly pageIdle = $derived(
		pageIdle({ exporting: this.exportRun.exporting, importing: this.imports.active, autoTags: this.autoTags.status, faceScanRunning: !!this.faceProgress?.running })
	);

	readonly firstScanAction = (action: string) => {
		if (action === 'resume') void this.firstScan.resume();
		else if (action === 'retryTags') void this.firstScan.runAutoTags(true);
		else if (action === 'retryModel') void this.firstScan.prepareModel();
		else if (action === 'stop') this.firstScan.stop();
		else if (action === 'review') this.openAutoTags(this.focused(), this.firstScan.photoIds, true);
	};

	readonly setLocale = (locale: string) => messages.setLocale(locale);

	// ---- root size properties ----

	barEl = $state<HTMLElement | undefined>();
	trayEl = $state<HTMLElement | undefined>();
	statusEl = $state<HTMLElement | undefined>();
	gridArea = $state<HTMLElement | undefined>();
	readonly rootSizes = new RootSizes(() => document.documentElement.style);

	// Made while the page component is set up: the effects below belong to it.
	constructor() {
		$effect(() => {
			void this.lib.selectionTick;
			void this.autoTagTick;
			void this.trayTags.update([...this.lib.selection.ids], this.lib.viewerIndex >= 0, messages.locale);
		});
		$effect(() => this.prepareNotice.observe(this.autoTags.status));
		installLibraryEffects(this.lib, this.commands, () => messages.locale);
		$effect(() => {
			applySkin(document.documentElement, this.lib.options.ui);
		});
		$effect(() => this.libraryFolders.gridChanged(this.lib.counts, this.lib.filterActive));
		$effect(() => this.updateFlow.autoDownload(this.pageIdle));
	}

	// ---- start ----

	// Connects and starts the page once it is in the document; the returned function ends it.
	mount(): () => void {
		const { commands, lib, connection, shutdown, pause, autoTags, peoplePanel, interaction, hover, rootSizes } = this;
		const b = connection.connect({
			search: location.search,
			storage: sessionStorage,
			fetch: window.fetch.bind(window),
			openTab: (url) => void window.open(url, '_blank', 'noopener,noreferrer'),
			onStreamError: () => shutdown.connectionLost(),
			hideToken: () => history.replaceState(history.state, '', location.pathname)
		});
		const removeDragRegions = installDragRegions(document, connection.windowHandle!);
		this.#mounted = true;
		autoTags.start();
		void peoplePanel.start((name, handler) => b.listen(name, handler));

		const stopSizes = watchSizes([this.gridArea, this.barEl, this.trayEl, this.statusEl], () => {
			if (this.gridArea) void lib.resized(this.gridArea.clientWidth, this.gridArea.clientHeight);
			rootSizes.write(measureRootSizes(this.barEl, this.trayEl, this.statusEl));
		});

		const subscriptions = new Subscriptions();
		const handlers = libraryEventHandlers({ lib, hover, shutdown, pause, update: this.update, notices: this.notices, imports: this.imports });
		subscribeLibraryEvents((name, handler) => b.listen(name, handler), handlers, subscriptions, {
			'shutdown-progress': () => void shutdown.query(commands),
			'worker-pause-status': () => void pause.poll()
		});

		const onBusy = (e: Event) => {
			lib.interactions.invalidate();
			interaction.busy();
			if (e.type === 'pointerdown') this.itemMenu.pressed(e.target instanceof Element && !!e.target.closest('.context-menu'));
		};
		let stopBusy = () => {};

		void runStartSequence({
			commands,
			mounted: () => this.#mounted,
			takeOptions: (options) => takeOptions(lib, options),
			takeConfig: (config) => {
				this.availability.take(config.unavailable);
				this.autoTagModel = config.auto_tag_model ?? null;
			},
			setUpdate: (status) => this.update.set(status),
			applyLocale: () => messages.setLocale(lib.options.locale ?? 'ja'),
			reportUpdateOutcome: () => {
				const outcome = takeUpdateOutcome(this.storage);
				if (outcome) lib.statusMessage = outcome;
			},
			setSettingsWarning: (warning) => (this.settingsWarning = warning),
			requestSetupWizard: () => {
				this.setupWizardRequested = true;
				this.openSetupWizard();
			},
			resumeSetup: () => this.firstScan.resumeAtStart(lib.options),
			readUpdateCheck: () => this.updateFlow.readLastCheck(),
			startUpdateSchedule: () => this.updateFlow.startSchedule(),
			enableInteractiveThrottle: () =>
				interaction.enableThrottle((active) => void commands.setInteractiveThrottle(active).catch(logFailure('set_interactive_throttle'))),
			listenForBusy: () => (stopBusy = listenForBusy(window, onBusy)),
			fetchLibrary: () => lib.fetchBoth(),
			scheduleBench: (figures) =>
				setTimeout(
					() =>
						this.#mounted &&
						void runPageBench(figures, {
							lib,
							commands,
							gridArea: () => this.gridArea,
							afterUpdate: tick,
							frame: () => new Promise<number>((r) => requestAnimationFrame(r)),
							wait: (ms) => new Promise((r) => setTimeout(r, ms))
						}),
					BENCH_DELAY_MS
				),
			afterUpdate: tick,
			setStartup: (phase) => (this.startup = phase)
		});

		return () => {
			this.#mounted = false;
			autoTags.stop();
			peoplePanel.close();
			this.flows.close();
			pause.close();
			this.notices.close();
			stopSizes();
			rootSizes.clear();
			stopBusy();
			hover.stop();
			interaction.close();
			lib.close();
			subscriptions.close();
			removeDragRegions();
			b.close();
		};
	}
}
