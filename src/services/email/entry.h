#pragma once

// The entry of invoice and patient e-mail: templates, MIME, SMTP, send jobs.
// The rest of the folder is its own; other folders include only this header.
#include "services/email/email_jobs.h"
#include "services/email/email_send_plan.h"
#include "services/email/invoice_email.h"
#include "services/email/patient_email.h"
#include "services/email/smtp_transport.h"
