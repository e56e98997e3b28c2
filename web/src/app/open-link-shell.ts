// Loaded on the first external link only, so pages that never open one do
// not carry it.
import { CoreApi } from "@/core/api";

export default CoreApi.shell.openLink;
