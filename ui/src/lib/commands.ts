// Typed wrappers of every back-end command the page calls, with the camelCase argument
// keys each takes. A command without parameters is called without a record; nested
// records (the filter, the options, an edit) keep the back end's field names.
import type {
	AutoTagChange,
	AutoTagCounts,
	AutoTagRow,
	AutoTagStatus,
	CaptionRow,
	ConfigReply,
	DuplicateActionReply,
	DuplicateGroup,
	DuplicateReviewStatus,
	Edit,
	EditHistory,
	ExportReply,
	FaceEditReply,
	FaceFailure,
	FaceRow,
	FaceStatus,
	FastIndexStatus,
	FilterArg,
	FolderChildren,
	Id,
	MediaInfo,
	OptionsReply,
	PersonRow,
	PhotoMetadata,
	PrepareVideoReply,
	PreviewFilter,
	RemoveAction,
	RemoveReply,
	ResetEditsReply,
	RootSetting,
	SemanticHit,
	ShutdownStatus,
	TimelineRow,
	UpdateStatus,
	WorkerPauseStatus
} from './backend-types';
import type { Locale } from './i18n/catalogue';
import type { AppOptions, MediaSort, ThumbnailLabel } from './options';

export interface Invoker {
	invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

export function commandsOf(b: Invoker) {
	const call = <T>(name: string, args?: Record<string, unknown>) => b.invoke<T>(name, args);
	return {
		// application shell and lifecycle
		startupReady: () => call<null>('startup_ready'),
		config: () => call<ConfigReply>('config'),
		shutdownStatus: () => call<ShutdownStatus>('shutdown_status'),
		workerPauseStatus: () => call<WorkerPauseStatus>('worker_pause_status'),
		notifyLibraryInteraction: () => call<null>('notify_library_interaction'),
		setImportPaused: (paused: boolean) => call<WorkerPauseStatus>('set_import_paused', { paused }),
		setThumbnailPaused: (paused: boolean) => call<WorkerPauseStatus>('set_thumbnail_paused', { paused }),
		report: (text: string) => call<null>('report', { text }),

		// options
		getAppOptions: () => call<OptionsReply>('get_app_options'),
		setAppOptions: (options: AppOptions, extra: { deferRescan?: boolean; excludeRescanRoot?: string } = {}) =>
			call<AppOptions>('set_app_options', { options, ...extra }),
		setThumbnailLabel: (label: ThumbnailLabel) => call<AppOptions>('set_thumbnail_label', { label }),
		setMediaSort: (mediaSort: MediaSort, reverseSort: boolean) => call<AppOptions>('set_media_sort', { mediaSort, reverseSort }),

		// roots and folders
		addFolder: (path: string) => call<null>('add_folder', { path }),
		applyFolderManager: (settings: RootSetting[], flags: { deferScan?: boolean; forceScan?: boolean } = {}) =>
			call<null>('apply_folder_manager', { settings, ...flags }),
		folderManagerSettings: () => call<RootSetting[]>('folder_manager_settings'),
		retrySetupScans: (paths: string[]) => call<null>('retry_setup_scans', { paths }),
		photoIdsUnderRoots: (paths: string[]) => call<Id[]>('photo_ids_under_roots', { paths }),

		// thumbnails and video
		prepareVideo: (id: Id) => call<PrepareVideoReply>('prepare_video', { id }),
		clearThumbnailCache: () => call<number>('clear_thumbnail_cache'),
		refreshFolderThumbnails: (folderId: Id) => call<{ count: number; pause_requested: boolean }>('refresh_folder_thumbnails', { folderId }),
		setInteractiveThrottle: (active: boolean) => call<null>('set_interactive_throttle', { active }),
		prioritize: (ids: Id[]) => call<null>('prioritize', { ids }),

		// browsing and media
		grid: (filter: FilterArg) => call<ArrayBuffer>('grid', { filter }),
		timeline: (filter: FilterArg) => call<TimelineRow[]>('timeline', { filter }),
		thumbnailLabels: (ids: Id[], tags?: { locale: Locale }) =>
			call<CaptionRow[]>('thumbnail_labels', tags ? { ids, includeTags: true, locale: tags.locale } : { ids }),
		managedMediaPath: (id: Id) => call<string>('managed_media_path', { id }),
		openMedia: (id: Id) => call<null>('open_media', { id }),
		showMediaProperties: (id: Id) => call<null>('show_media_properties', { id }),
		// With a media id, that file is selected in its folder where the file manager can.
		openFolderInExplorer: (folderId: Id, mediaId?: Id) =>
			call<null>('open_folder_in_explorer', mediaId === undefined ? { folderId } : { folderId, mediaId }),
		setRating: (ids: Id[], rating: number) => call<string[]>('set_rating', { ids, rating }),
		setStar: (ids: Id[], star: boolean) => call<string[]>('set_star', { ids, star }),
		rotate: (ids: Id[], delta: number) => call<string[]>('rotate', { ids, delta }),
		editTag: (ids: Id[], tag: string, add: boolean) => call<string[]>('edit_tag', { ids, tag, add }),
		mediaInfo: (id: Id) => call<MediaInfo | null>('media_info', { id }),
		cameraInfo: (id: Id, locale: Locale) => call<[string, string][]>('camera_info', { id, locale }),
		folderChildren: (path: string | null) => call<FolderChildren>('folder_children', { path }),

		// edits, export and printing
		setEdit: (id: Id, edit: Edit, history: EditHistory) => call<null>('set_edit', { id, edit, history }),
		editHistory: (id: Id) => call<EditHistory>('edit_history', { id }),
		autoEdit: (id: Id, contrast: boolean, color: boolean, edit: Edit) => call<Edit>('auto_edit', { id, contrast, color, edit }),
		effectPreviews: (id: Id, candidates: Edit[]) => call<number[][]>('effect_previews', { id, candidates }),
		editTables: (edit: Edit) => call<PreviewFilter | null>('edit_tables', { edit }),
		resetPhotoEdits: (ids: Id[]) => call<ResetEditsReply>('reset_photo_edits', { ids }),
		exportItems: (ids: Id[], dir: string, max: number, quality: number, photoMetadata: PhotoMetadata) =>
			call<ExportReply>('export', { ids, dir, max, quality, photoMetadata }),

		// duplicate review
		startDuplicateReview: () => call<DuplicateReviewStatus>('start_duplicate_review'),
		duplicateReviewStatus: () => call<DuplicateReviewStatus>('duplicate_review_status'),
		cancelDuplicateReview: () => call<null>('cancel_duplicate_review'),
		duplicateReviewGroups: () => call<DuplicateGroup[]>('duplicate_review_groups'),
		duplicateReviewAction: (action: RemoveAction, selectedIds: Id[], keepers: Id[]) =>
			call<DuplicateActionReply>('duplicate_review_action', { action, selectedIds, keepers }),
		removeMediaItems: (action: RemoveAction, ids: Id[]) => call<RemoveReply>('remove_media_items', { action, ids }),

		// faces and people
		faceStatus: () => call<FaceStatus>('face_status'),
		listFaceFailures: () => call<FaceFailure[]>('list_face_failures'),
		listPeople: () => call<PersonRow[]>('list_people'),
		startFaceScan: () => call<null>('start_face_scan'),
		stopFaceScan: () => call<null>('stop_face_scan'),
		listFaces: (personId: Id | null, includeIgnored: boolean, limit: number, offset: number) =>
			call<FaceRow[]>('list_faces', { personId, includeIgnored, limit, offset }),
		namePerson: (personId: Id, name: string) => call<FaceEditReply>('name_person', { personId, name }),
		nameFace: (faceId: Id, name: string) => call<FaceEditReply>('name_face', { faceId, name }),
		ignoreFace: (faceId: Id, ignored: boolean) => call<FaceEditReply>('ignore_face', { faceId, ignored }),
		assignFace: (faceId: Id, personId: Id | null) => call<FaceEditReply>('assign_face', { faceId, personId }),

		// automatic tags and visual search
		autoTagStatus: () => call<AutoTagStatus>('auto_tag_status'),
		prepareAutoTagModel: () => call<null>('prepare_auto_tag_model'),
		stopAutoTagScan: () => call<null>('stop_auto_tag_scan'),
		startAutoTagScan: (ids: Id[]) => call<null>('start_auto_tag_scan', { ids }),
		listAutoTags: (ids: Id[], locale: Locale) => call<AutoTagRow[]>('list_auto_tags', { ids, locale }),
		autoTagCounts: (ids: Id[]) => call<AutoTagCounts>('auto_tag_counts', { ids }),
		reviewAutoTags: (ids: Id[], accept: boolean) => call<AutoTagChange>('review_auto_tags', { ids, accept }),
		setAutoTagStatus: (mediaId: Id, conceptId: string, status: AutoTagRow['status']) =>
			call<AutoTagChange>('set_auto_tag_status', { mediaId, conceptId, status }),
		semanticSearch: (query: string) => call<SemanticHit[]>('semantic_search', { query }),

		// fast index
		setFastIndexEnabled: (enabled: boolean, flags: { deferScan?: boolean } = {}) =>
			call<FastIndexStatus>('set_fast_index_enabled', { enabled, ...flags }),
		fastIndexStatus: () => call<FastIndexStatus>('fast_index_status'),
		fastIndexSupported: (path: string) => call<boolean>('fast_index_supported', { path }),

		// updater
		// A background check's failure is only replied: the back end's status stays as it was.
		checkUpdate: (background = false) => call<UpdateStatus>('check_update', background ? { silent: true } : undefined),
		updateStatus: () => call<UpdateStatus>('update_status'),
		downloadUpdate: () => call<null>('download_update'),
		cancelUpdateDownload: () => call<null>('cancel_update_download'),
		prepareUpdateInstall: () => call<null>('prepare_update_install'),
		installUpdate: () => call<null>('install_update')
	};
}

export type Commands = ReturnType<typeof commandsOf>;
