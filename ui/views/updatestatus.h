#pragma once

// Update status values handed to CMainView::setUpdateStatus and shown by the Setting page.
enum ENUM_UPDATE_STATUS
{
    UPDATE_STATUS_UPDATING = 16,
    UPDATE_STATUS_FAILED = 32,
    UPDATE_STATUS_SUCCEEDED = 64,
};
